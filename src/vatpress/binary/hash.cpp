/*
 * Computes a reflected 64-bit CRC from lookup tables built on the first call, eight bytes a step,
 * with the last zero to seven bytes taken one by one to the same result.
 */
#include "vatpress/binary/hash.hpp"

#include <array>

namespace tessivar::vatpress::binary {

namespace {

// Slicing-by-8 tables: layer blocks of a 4K print are hashed at several hundred MB/s.
struct Tables {
  std::array<std::array<uint64_t, 256>, 8> t{};
  Tables() {
    constexpr uint64_t poly = 0xC96C5795D7870F42ull;
    for (uint64_t i = 0; i < 256; ++i) {
      uint64_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ poly : c >> 1;
      t[0][i] = c;
    }
    for (size_t i = 0; i < 256; ++i)
      for (size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

}  // namespace

uint64_t hash64(std::string_view bytes) {
  const auto& t = tables().t;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t n = bytes.size();
  uint64_t c = ~uint64_t(0);
  while (n >= 8) {
    // The word is put together lowest byte first whatever the host's byte order; its first byte
    // still has seven to follow, so it is looked up in t[7], the last in t[0].
    uint64_t w = 0;
    for (int k = 0; k < 8; ++k) w |= uint64_t(p[k]) << (8 * k);
    c ^= w;
    c = t[7][c & 0xff] ^ t[6][(c >> 8) & 0xff] ^ t[5][(c >> 16) & 0xff] ^ t[4][(c >> 24) & 0xff] ^
        t[3][(c >> 32) & 0xff] ^ t[2][(c >> 40) & 0xff] ^ t[1][(c >> 48) & 0xff] ^ t[0][c >> 56];
    p += 8;
    n -= 8;
  }
  while (n--) c = t[0][(c ^ *p++) & 0xff] ^ (c >> 8);
  return ~c;
}

}  // namespace tessivar::vatpress::binary
