// JSON writing in the program's own form: keys in the order the caller gives them, float32
// values in their shortest float32 text (0.05, not 0.05000000074505806), "<", ">" and "&"
// escaped as \u003c \u003e \u0026, compact or indented (one tab per level unless the options
// name another unit, such as two blanks). Reading goes through nlohmann::json.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::json {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

struct WriteOptions {
  bool indent = false;      // one indentUnit per level, "key": value
  bool escapeHtml = true;   // "<", ">", "&" as Unicode escapes
  const char* indentUnit = "\t";  // what one level of indentation is, e.g. "  "
};

// The deepest nesting of arrays and objects that reading takes. Copying, writing and decoding
// a parsed value recurse once per level, so a crafted text of a few megabytes of brackets
// would exhaust the stack; no record of ours nests a tenth as deep.
inline constexpr size_t kMaxNesting = 512;

// Whether the text nests arrays and objects deeper than max (brackets inside strings not
// counted). Meant to be asked before parsing outside text.
bool NestedDeeperThan(std::string_view text, size_t max = kMaxNesting);

// Appends s as a quoted JSON string: control characters escaped, invalid UTF-8 replaced by
// U+FFFD, U+2028 and U+2029 escaped.
void AppendQuoted(std::string& out, std::string_view s, bool escapeHtml = true);

class Writer {
 public:
  explicit Writer(WriteOptions opt = {}) : opt_(opt) {}

  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  Writer& Key(std::string_view k);

  Writer& String(std::string_view s);
  Writer& Bool(bool b);
  Writer& Int(std::int64_t v);
  Writer& Uint(std::uint64_t v);
  Writer& Float32(float v);
  Writer& Float64(double v);
  Writer& Null();
  // A value already parsed (object keys in the value's own order; numbers as parsed).
  Writer& Value(const Json& v);
  Writer& Value(const OrderedJson& v);

  // False once a non-finite number was written (JSON cannot hold it; it was written as 0).
  bool Finite() const { return finite_; }
  Status Check() const;
  const std::string& Text() const { return out_; }
  std::string Take() { return std::move(out_); }

 private:
  void beforeValue();
  Writer& end(char close);
  void newline(size_t depth);
  template <typename J>
  void writeValue(const J& v);

  struct Level {
    bool object;
    size_t count;
  };
  WriteOptions opt_;
  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
  bool finite_ = true;
};

}  // namespace tessivar::json
