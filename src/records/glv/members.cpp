#include "records/glv/members.hpp"

#include <cstdio>

namespace tessivar::glv::basic {

Profile Profile::New() {
  Profile p;
  for (const auto& k : profile::Struct::Fields().Keys()) p.Flags[k] = false;
  return p;
}

}  // namespace tessivar::glv::basic

namespace tessivar::glv::move {

Channel<bool>& Queue() {
  static Channel<bool> q(0);
  return q;
}

}  // namespace tessivar::glv::move

namespace tessivar::glv::stat {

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
  static const field::Table<T> t =
      field::Table<T>().Embed(Stat::Fields()).Add("Last", &T::Last).Add("Stats", &T::Stats);
  return t;
}

}  // namespace tessivar::glv::stat

namespace tessivar::glv::analytic {

void RemoveTrackingDB() { std::remove("db/tracking.db"); }

}  // namespace tessivar::glv::analytic
