// The scan the layer row coders share: how far a run of one value goes within a row.
#pragma once

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tessivar::vatpress::binary {

// The first x from e on (at most w) whose (row[x] & mask) is not want: sixteen pixels at a time,
// then eight, then one (long runs of one value, mostly black, make up most of a layer).
inline int MaskedRunEnd(const uint8_t* row, int e, int w, uint8_t mask, uint8_t want) {
#if defined(__SSE2__)
  const __m128i maskv = _mm_set1_epi8(char(mask)), wantv = _mm_set1_epi8(char(want));
  for (; e + 16 <= w; e += 16) {
    const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + e));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_and_si128(q, maskv), wantv)) != 0xFFFF) break;
  }
#endif
  const uint64_t mask8 = uint64_t(mask) * 0x0101010101010101ull, want8 = uint64_t(want) * 0x0101010101010101ull;
  for (uint64_t q; e + 8 <= w; e += 8) {
    std::memcpy(&q, row + e, 8);
    if ((q & mask8) != want8) break;
  }
  while (e < w && (row[e] & mask) == want) ++e;
  return e;
}

}  // namespace tessivar::vatpress::binary
