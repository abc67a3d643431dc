// The packer's random source: one engine per packing run, seeded by the caller, so that
// concurrent runs share nothing and a fixed seed repeats a run exactly. The draws are our
// own arithmetic over a 64-bit generator (xoshiro256**), the same on every platform.
#pragma once

#include <cmath>
#include <cstdint>

namespace tessivar::pack {

class Random {
 public:
  explicit Random(uint64_t seed) {
    // splitmix64 spreads the seed over the state; it never yields an all-zero state.
    for (uint64_t& w : s_) {
      seed += 0x9E3779B97F4A7C15ull;
      uint64_t z = seed;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      w = z ^ (z >> 31);
    }
  }

  uint64_t Next() {
    const uint64_t r = rotl(s_[1] * 5, 7) * 9;
    const uint64_t t = s_[1] << 17;
    s_[2] ^= s_[0];
    s_[3] ^= s_[1];
    s_[1] ^= s_[2];
    s_[0] ^= s_[3];
    s_[2] ^= t;
    s_[3] = rotl(s_[3], 45);
    return r;
  }

  // Uniform in [0, 1).
  double Float64() { return double(Next() >> 11) * 0x1.0p-53; }

  // Uniform in 0 .. n−1 (n > 0), without modulo bias.
  int Intn(int n) {
    const uint64_t bound = uint64_t(n);
    const uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    uint64_t v;
    do v = Next();
    while (v >= limit);
    return int(v % bound);
  }

  // Standard normal (mean 0, deviation 1), by the polar method.
  double NormFloat64() {
    for (;;) {
      const double u = 2 * Float64() - 1, v = 2 * Float64() - 1;
      const double s = u * u + v * v;
      if (s > 0 && s < 1) return u * std::sqrt(-2 * std::log(s) / s);
    }
  }

 private:
  static uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
  uint64_t s_[4];
};

}  // namespace tessivar::pack
