/*
 * Supplies the parts of the field codecs that need no templates: the wording of type errors and
 * the base64 form of byte lists. Mismatch words a problem and passes it to Add, which keeps the
 * first one only. Encoding always pads to groups of four characters, and decoding insists on such
 * groups.
 */
#include "records/field/field.hpp"

namespace tessivar::field {

std::string Describe(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::string: return "string";
    case Json::value_t::array: return "array";
    case Json::value_t::object: return "object";
    // Numbers show their value too, so an out-of-range one can be seen in the message.
    default: return "number " + j.dump();
  }
}

void Errors::Mismatch(std::string_view key, const Json& got, std::string_view want) {
  std::string msg = "json: cannot read " + Describe(got);
  if (!key.empty()) msg += " into field \"" + std::string(key) + "\"";
  msg += " of type " + std::string(want);
  Add(Error(ErrorKind::kBadInput, std::move(msg)));
}

namespace {
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

std::string Base64Encode(const std::vector<uint8_t>& b) {
  std::string out;
  out.reserve((b.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < b.size(); i += 3) {
    // Three bytes become four 6-bit indexes: "Man" gives 19, 22, 5, 46, written "TWFu".
    uint32_t v = uint32_t(b[i]) << 16 | uint32_t(b[i + 1]) << 8 | b[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kB64[(v >> s) & 63];
  }
  // One or two bytes left over are filled up with zero bits and "=": "M" becomes "TQ==".
  if (size_t rest = b.size() - i; rest > 0) {
    uint32_t v = uint32_t(b[i]) << 16 | (rest == 2 ? uint32_t(b[i + 1]) << 8 : 0);
    out += kB64[(v >> 18) & 63];
    out += kB64[(v >> 12) & 63];
    out += rest == 2 ? kB64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::optional<std::vector<uint8_t>> Base64Decode(std::string_view s) {
  auto val = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // Line breaks are skipped, as standard decoders do.
  std::string clean;
  clean.reserve(s.size());
  for (char c : s)
    if (c != '\r' && c != '\n') clean += c;
  if (clean.size() % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(clean.size() / 4 * 3);
  for (size_t i = 0; i < clean.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = clean[i + k];
      // Padding counts only as the third or fourth character of the last group; elsewhere "="
      // fails as an unknown character.
      if (c == '=' && i + 4 == clean.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      // Rejects a character after padding, as in "TQ=A".
      if (pad) return std::nullopt;
      v[k] = val(c);
      if (v[k] < 0) return std::nullopt;
    }
    uint32_t x = uint32_t(v[0]) << 18 | uint32_t(v[1]) << 12 | uint32_t(v[2]) << 6 | uint32_t(v[3]);
    out.push_back(uint8_t(x >> 16));
    // Each "=" stands for one byte less: "TQ==" gives just 77.
    if (pad < 2) out.push_back(uint8_t(x >> 8));
    if (pad < 1) out.push_back(uint8_t(x));
  }
  return out;
}

}  // namespace tessivar::field
