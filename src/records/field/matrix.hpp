// The field table of the geometry core's 4x4 matrix ("X00" .. "X33"), for records that hold a
// placement.
#pragma once

#include "core/tri/matrix.hpp"
#include "records/field/field.hpp"

namespace tessivar::field {

const Table<tri::Matrix>& MatrixFields();

template <>
struct Codec<tri::Matrix> {
  static void Write(const tri::Matrix& v, json::Writer& w, Empty = Empty::kNull) {
    MatrixFields().Write(v, w);
  }
  static void Read(tri::Matrix& v, const Json& j, Errors& e, std::string_view key) {
    MatrixFields().Read(v, j, e, key);
  }
};

}  // namespace tessivar::field
