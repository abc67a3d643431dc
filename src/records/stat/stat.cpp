/*
 * Builds the field tables that tie JSON key names to the members of the two statistics records,
 * each built on its first use and shared by later callers.
 */
#include "records/stat/stat.hpp"

namespace tessivar::stat {

const field::Table<Stat>& Stat::Fields() {
  using T = Stat;
  static const field::Table<T> t = field::Table<T>()
                                       .Add("TotalCureTime", &T::TotalCureTime)
                                       .Add("TotalPrintTime", &T::TotalPrintTime)
                                       .Add("TotalLayers", &T::TotalLayers)
                                       .Add("TotalPlatePrints", &T::TotalPlatePrints)
                                       .Add("TotalCompletePrints", &T::TotalCompletePrints)
                                       .Add("Date", &T::Date);
  return t;
}

const field::Table<Struct>& Struct::Fields() {
  using T = Struct;
  // Embed brings in the entries for the inherited totals, so a field added to Stat::Fields reaches
  // this table too.
  static const field::Table<T> t =
      field::Table<T>().Embed(Stat::Fields()).Add("Last", &T::Last).Add("Stats", &T::Stats);
  return t;
}

}  // namespace tessivar::stat
