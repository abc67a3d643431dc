/*
 * Gives the geometry box a field table, so its codec can write and read it as an object of six
 * named limits.
 */
#include "records/field/box.hpp"

namespace tessivar::field {

const Table<boundary::Boundaries>& BoxFields() {
  using T = boundary::Boundaries;
  static const Table<T> t = Table<T>()
                                .Add("XMin", &T::XMin)
                                .Add("XMax", &T::XMax)
                                .Add("YMin", &T::YMin)
                                .Add("YMax", &T::YMax)
                                .Add("ZMin", &T::ZMin)
                                .Add("ZMax", &T::ZMax);
  return t;
}

}  // namespace tessivar::field
