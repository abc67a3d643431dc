// Record files: a record's settings file is read and written through its field table and
// the settings reader and writer.
#pragma once

#include <functional>
#include <string>

#include "core/base/error.hpp"
#include "core/base/json.hpp"
#include "records/field/field.hpp"

namespace tessivar::field {

// The settings reader: fills through read; errors name the path.
Status LoadSettings(const std::string& path, const std::function<Status(const Json&)>& read);
// The settings writer: tab-indented, "<", ">" and "&" escaped; failures are logged. An empty
// path writes nothing.
void SaveSettings(const std::string& path, const std::function<void(json::Writer&)>& write);

template <typename T>
Status LoadFile(const std::string& path, T& v) {
  return LoadSettings(path, [&](const Json& j) -> Status {
    Errors e;
    if constexpr (Record<T>) {
      if (!j.is_object()) {
        e.Mismatch("", j, "object");
        return e.status();
      }
    }
    Codec<T>::Read(v, j, e, "");
    return e.status();
  });
}

template <typename T>
void SaveFile(const std::string& path, const T& v, Empty empty = Empty::kNull) {
  SaveSettings(path, [&](json::Writer& w) { Codec<T>::Write(v, w, empty); });
}

}  // namespace tessivar::field
