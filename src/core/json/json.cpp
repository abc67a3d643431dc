#include "core/json/json.hpp"

#include <cmath>

#include "core/base/num.hpp"

namespace tessivar::json {
namespace {

const char kHex[] = "0123456789abcdef";

void appendU(std::string& out, unsigned c) {
  out += "\\u";
  out += kHex[(c >> 12) & 15];
  out += kHex[(c >> 8) & 15];
  out += kHex[(c >> 4) & 15];
  out += kHex[c & 15];
}

// Length of a valid UTF-8 sequence at s[i], 0 when invalid.
size_t utf8Len(std::string_view s, size_t i, unsigned& cp) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned c = b(i);
  size_t n;
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    n = 2;
    cp = c & 0x1F;
  } else if (c < 0xF0) {
    n = 3;
    cp = c & 0x0F;
  } else if (c < 0xF5) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0;
  return n;
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s, bool escapeHtml) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '<': case '>': case '&':
          if (escapeHtml) appendU(out, c); else out += static_cast<char>(c);
          break;
        default:
          if (c < 0x20) appendU(out, c); else out += static_cast<char>(c);
      }
      ++i;
      continue;
    }
    unsigned cp = 0;
    size_t n = utf8Len(s, i, cp);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) appendU(out, cp);
    else out.append(s.substr(i, n));
    i += n;
  }
  out += '"';
}

void Writer::newline(size_t depth) {
  out_ += '\n';
  for (size_t i = 0; i < depth; ++i) out_ += opt_.indentUnit;
}

void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (stack_.empty()) return;
  Level& l = stack_.back();
  if (l.count++ > 0) out_ += ',';
  if (opt_.indent) newline(stack_.size());
}

Writer& Writer::BeginObject() {
  beforeValue();
  out_ += '{';
  stack_.push_back({true, 0});
  return *this;
}

Writer& Writer::end(char close) {
  size_t n = stack_.back().count;
  stack_.pop_back();
  if (opt_.indent && n > 0) newline(stack_.size());
  out_ += close;
  return *this;
}

Writer& Writer::EndObject() { return end('}'); }

Writer& Writer::BeginArray() {
  beforeValue();
  out_ += '[';
  stack_.push_back({false, 0});
  return *this;
}

Writer& Writer::EndArray() { return end(']'); }

Writer& Writer::Key(std::string_view k) {
  beforeValue();
  AppendQuoted(out_, k, opt_.escapeHtml);
  out_ += opt_.indent ? ": " : ":";
  afterKey_ = true;
  return *this;
}

Writer& Writer::String(std::string_view s) {
  beforeValue();
  AppendQuoted(out_, s, opt_.escapeHtml);
  return *this;
}

Writer& Writer::Bool(bool b) {
  beforeValue();
  out_ += b ? "true" : "false";
  return *this;
}

Writer& Writer::Int(std::int64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::Uint(std::uint64_t v) {
  beforeValue();
  out_ += std::to_string(v);
  return *this;
}

Writer& Writer::Float32(float v) {
  beforeValue();
  if (!std::isfinite(v)) finite_ = false;
  out_ += FormatFloat32(v);
  return *this;
}

Writer& Writer::Float64(double v) {
  beforeValue();
  if (!std::isfinite(v)) finite_ = false;
  out_ += FormatFloat64(v);
  return *this;
}

Writer& Writer::Null() {
  beforeValue();
  out_ += "null";
  return *this;
}

template <typename J>
void Writer::writeValue(const J& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::object:
      BeginObject();
      for (auto it = v.begin(); it != v.end(); ++it) {
        Key(it.key());
        writeValue(it.value());
      }
      EndObject();
      break;
    case nlohmann::json::value_t::array:
      BeginArray();
      for (const auto& e : v) writeValue(e);
      EndArray();
      break;
    case nlohmann::json::value_t::string: String(v.template get_ref<const std::string&>()); break;
    case nlohmann::json::value_t::boolean: Bool(v.template get<bool>()); break;
    case nlohmann::json::value_t::number_integer: Int(v.template get<std::int64_t>()); break;
    case nlohmann::json::value_t::number_unsigned: Uint(v.template get<std::uint64_t>()); break;
    case nlohmann::json::value_t::number_float: Float64(v.template get<double>()); break;
    default: Null(); break;
  }
}

Writer& Writer::Value(const Json& v) {
  writeValue(v);
  return *this;
}

Writer& Writer::Value(const OrderedJson& v) {
  writeValue(v);
  return *this;
}

Status Writer::Check() const {
  if (!finite_) return Fail("json: unsupported value: NaN or infinity");
  return Ok();
}

bool NestedDeeperThan(std::string_view text, size_t max) {
  size_t depth = 0;
  bool inString = false, escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > max) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace tessivar::json
