// Record files: a record's file is read and written through its field table and the
// settings reader and writer (tab-indented, written through a temporary file).
#pragma once

#include <string>

#include "core/base/error.hpp"
#include "records/field/field.hpp"
#include "records/setting/setting.hpp"

namespace tessivar::field {

// Fills v from the file at path (fields absent from the file keep their values).
template <typename T>
Status LoadFile(const std::string& path, T& v) {
  return setting::Load(path, setting::ReadFn([&](std::string_view text) {
                         return FromJson(v, text);
                       }));
}

// Writes v to path; empty lists and maps as the field says (a whole list: empty as []).
template <typename T>
void SaveFile(const std::string& path, const T& v, Empty empty = Empty::kNull) {
  setting::Save(path, setting::WriteFn([&](json::Writer& w) { Codec<T>::Write(v, w, empty); }));
}

// SaveFile that returns the failure as well as logging it.
template <typename T>
Status SaveFileReporting(const std::string& path, const T& v, Empty empty = Empty::kNull) {
  return setting::Write(path, setting::WriteFn([&](json::Writer& w) { Codec<T>::Write(v, w, empty); }));
}

}  // namespace tessivar::field
