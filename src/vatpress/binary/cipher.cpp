#include "vatpress/binary/cipher.hpp"

#include <bit>
#include <cstring>

namespace tessivar::vatpress::binary {

void CipherInPlace(std::string& bytes, CipherKey k) {
  uint32_t key = k.Key;
  const size_t n = bytes.size();
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    // A word at a time: its bytes are the key's, least significant first.
    char* p = bytes.data();
    for (; i + 4 <= n; i += 4) {
      uint32_t w;
      std::memcpy(&w, p + i, 4);
      w ^= key;
      std::memcpy(p + i, &w, 4);
      key += k.Step;
    }
  }
  for (; i + 4 <= n; i += 4) {
    bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(key));
    bytes[i + 1] = char(uint8_t(bytes[i + 1]) ^ uint8_t(key >> 8));
    bytes[i + 2] = char(uint8_t(bytes[i + 2]) ^ uint8_t(key >> 16));
    bytes[i + 3] = char(uint8_t(bytes[i + 3]) ^ uint8_t(key >> 24));
    key += k.Step;
  }
  for (int b = 0; i < n; ++i, ++b) bytes[i] = char(uint8_t(bytes[i]) ^ uint8_t(key >> (8 * b)));
}

std::string CipherStream(std::string_view bytes, CipherKey k) {
  std::string out(bytes);
  CipherInPlace(out, k);
  return out;
}

}  // namespace tessivar::vatpress::binary
