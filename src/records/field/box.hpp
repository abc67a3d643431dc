// The field table of the geometry core's box, for records that hold or embed one.
#pragma once

#include "core/boundary/boundaries.hpp"
#include "records/field/field.hpp"

namespace tessivar::field {

const Table<boundary::Boundaries>& BoxFields();

template <>
struct Codec<boundary::Boundaries> {
  static void Write(const boundary::Boundaries& v, json::Writer& w, Empty = Empty::kNull) {
    BoxFields().Write(v, w);
  }
  static void Read(boundary::Boundaries& v, const Json& j, Errors& e, std::string_view key) {
    BoxFields().Read(v, j, e, key);
  }
};

}  // namespace tessivar::field
