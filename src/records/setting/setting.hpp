// Settings and record files: UTF-8 JSON, one tab of indent per level, "<", ">" and "&" in
// strings written as \u003c \u003e \u0026, no line feed after the closing bracket.
//
// How a record is written: Save takes either a record with a field table (field::Record),
// a JSON value, or a callable that writes one value into a json::Writer set up for this form:
//
//   setting::Save(path, plate);                                  // field table
//   setting::Save(path, [&](json::Writer& w) {                   // hand-written
//     w.BeginObject().Key("Name").String(name).EndObject();
//   });
//
// and Load takes the record to fill or a callable that reads the file's text (which must
// leave fields absent from the text as they were and ignore unknown keys):
//
//   Status s = setting::Load(path, plate);
//
// Save never fails to its caller: an encoding or writing failure is logged (module "JSON",
// level -2). It writes a temporary file beside the target and renames it into place, so a
// failure part-way leaves the previous file whole; a new file gets mode 0666 before the umask,
// an existing one keeps its mode.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "records/field/field.hpp"

namespace tessivar::setting {

using WriteFn = std::function<void(json::Writer&)>;
using ReadFn = std::function<Status(std::string_view text)>;

// Errors: "File <path> issue. <cause> " (cannot look it up), "Read file <path> issue. <cause> ",
// "File <path> is empty", "Decoding <path> JSON file issue. <cause> ".
Status Load(const std::string& path, const ReadFn& read);

template <field::Record T>
Status Load(const std::string& path, T& target) {
  return Load(path, ReadFn([&](std::string_view text) { return field::FromJson(target, text); }));
}

// An empty path does nothing.
void Save(const std::string& path, const WriteFn& write);
// Save for a caller that must know the file is whole on disk: the failure is logged as Save
// logs it and returned as well.
Status Write(const std::string& path, const WriteFn& write);
void Save(const std::string& path, const json::Json& value);
void Save(const std::string& path, const json::OrderedJson& value);

template <field::Record T>
void Save(const std::string& path, const T& value) {
  Save(path, WriteFn([&](json::Writer& w) { field::Codec<T>::Write(value, w, field::Empty::kNull); }));
}

template <field::Record T>
Status Write(const std::string& path, const T& value) {
  return Write(path, WriteFn([&](json::Writer& w) { field::Codec<T>::Write(value, w, field::Empty::kNull); }));
}

// The settings-file text of one value; fails when the value holds a number JSON cannot hold.
Result<std::string> Encode(const WriteFn& write);

}  // namespace tessivar::setting
