#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "slicing/output/zstream/zstream.hpp"

namespace tessivar {
namespace {

using Bytes = std::vector<uint8_t>;

uint32_t zlibAdler(const Bytes& b) {
  uLong a = adler32(0L, Z_NULL, 0);
  for (size_t at = 0; at < b.size();) {
    const size_t take = std::min<size_t>(b.size() - at, 1u << 30);
    a = adler32(a, b.data() + at, uInt(take));
    at += take;
  }
  return uint32_t(a);
}

// Zero runs of every length around the shortest one passed over, at every alignment, between
// bytes of every value, and runs long enough for the second sum to wrap many times.
std::vector<Bytes> adlerCases() {
  std::mt19937 rng(42);
  std::vector<Bytes> cases = {{}, {0}, {1}, {255, 255, 255}, Bytes(63, 0), Bytes(64, 0), Bytes(255, 0),
                              Bytes(256, 0), Bytes(5'000'000, 0), Bytes(100'000, 255)};
  for (size_t run : {200, 255, 256, 257, 319, 320, 321, 511, 512, 513, 575, 767, 768, 1000, 70'000, 3'000'000})
    for (size_t lead : {0, 1, 7, 63, 64, 65, 300}) {
      Bytes b(lead + run + 1 + lead % 5, 0);
      for (size_t i = 0; i < lead; ++i) b[i] = uint8_t(rng());
      b[lead + run] = uint8_t(1 + rng() % 255);  // a byte just after the run
      cases.push_back(std::move(b));
    }
  // A layer-like buffer: sparse short marks over zeros, and a dense one.
  Bytes sparse(2'000'000, 0), dense(500'000);
  for (size_t i = 0; i < sparse.size(); i += 1 + rng() % 900) sparse[i] = uint8_t(rng());
  for (auto& c : dense) c = uint8_t(rng());
  cases.push_back(std::move(sparse));
  cases.push_back(std::move(dense));
  return cases;
}

TEST(Zstream, Adler32MatchesZlibWholeAndInPieces) {
  std::mt19937 rng(7);
  for (const Bytes& b : adlerCases()) {
    const uint32_t want = zlibAdler(b);
    EXPECT_EQ(zstream::Adler32(1, b.data(), b.size()), want) << "size " << b.size();
    // Continued across arbitrary cuts, as a stream written in pieces is.
    uint32_t a = 1;
    for (size_t at = 0; at < b.size();) {
      const size_t take = std::min<size_t>(b.size() - at, 1 + rng() % 5000);
      a = zstream::Adler32(a, b.data() + at, take);
      at += take;
    }
    EXPECT_EQ(a, want) << "size " << b.size() << " in pieces";
  }
}

TEST(Zstream, Adler32OverZerosWithoutThem) {
  const Bytes lead = {9, 200, 17};
  const uint32_t start = zlibAdler(lead);
  for (size_t n : {size_t(0), size_t(1), size_t(65520), size_t(65521), size_t(65522), size_t(3'000'017)}) {
    Bytes b = lead;
    b.resize(lead.size() + n, 0);
    EXPECT_EQ(zstream::Adler32Zeros(start, n), zlibAdler(b)) << n;
  }
  // Counts beyond any buffer: the sum of the parts.
  const uint64_t big = (uint64_t(1) << 33) + 12345;
  EXPECT_EQ(zstream::Adler32Zeros(start, 3 * big),
            zstream::Adler32Zeros(zstream::Adler32Zeros(zstream::Adler32Zeros(start, big), big), big));
}

// Keeps what the compressor hands out, one entry per write.
class RecordingSink final : public zstream::Sink {
 public:
  Status Write(const uint8_t* p, size_t n) override {
    writes.emplace_back(p, p + n);
    return Ok();
  }
  Bytes All() const {
    Bytes out;
    for (const Bytes& w : writes) out.insert(out.end(), w.begin(), w.end());
    return out;
  }
  std::vector<Bytes> writes;
};

// The level-1 stream: zlib header first, the inflated bytes the input, the checksum last,
// however the input is split and wherever the end of the data falls in the output buffer.
TEST(Zstream, FastLevelStreamsFrameTheirData) {
  std::mt19937 rng(3);
  auto w = zstream::NewWriter(1, zstream::Backend::Isal);
  ASSERT_TRUE(w);
  std::vector<Bytes> inputs;
  // Incompressible data near the size of the writer's 64 KiB output buffer, so that the last
  // block ends at each place just before, at and after it and the checksum is cut across two
  // writes.
  for (size_t n = 65'300; n < 65'560; ++n) {
    Bytes b(n);
    for (auto& c : b) c = uint8_t(rng());
    inputs.push_back(std::move(b));
  }
  for (const Bytes& b : adlerCases()) inputs.push_back(b);
  for (const Bytes& in : inputs) {
    for (size_t piece : {size_t(0), size_t(1000), size_t(262'144)}) {
      RecordingSink out;
      ASSERT_TRUE((*w)->Reset(out));
      if (piece == 0) {
        ASSERT_TRUE((*w)->Write(in.data(), in.size()));
      } else {
        for (size_t at = 0; at < in.size(); at += piece)
          ASSERT_TRUE((*w)->Write(in.data() + at, std::min(piece, in.size() - at)));
      }
      ASSERT_TRUE((*w)->Close());
      const Bytes z = out.All();
      ASSERT_GE(z.size(), 6u);
      EXPECT_EQ(z[0], 0x78);
      EXPECT_EQ(z[1], 0x01);
      const uint32_t a = zlibAdler(in);
      EXPECT_EQ(Bytes(z.end() - 4, z.end()), (Bytes{uint8_t(a >> 24), uint8_t(a >> 16), uint8_t(a >> 8), uint8_t(a)}));
      auto back = zstream::Inflate(z);
      ASSERT_TRUE(back) << in.size();
      EXPECT_EQ(*back, in) << in.size();
      for (const Bytes& wr : out.writes) EXPECT_FALSE(wr.empty());
    }
  }
}

// A caller that sums the stream itself: the level-1 writer ends with the caller's sum and
// does not read the data for one; zlib's levels keep their own.
TEST(Zstream, SummedWritesEndWithTheCallersChecksum) {
  Bytes in(300'000, 0);
  for (size_t i = 0; i < in.size(); i += 97) in[i] = uint8_t(i);
  const uint32_t a = zlibAdler(in);
  for (int level : {1, 6}) {
    auto w = zstream::NewWriter(level);
    ASSERT_TRUE(w);
    for (uint32_t given : {a, a ^ 1u}) {
      RecordingSink out;
      ASSERT_TRUE((*w)->Reset(out));
      const size_t half = in.size() / 2;
      ASSERT_TRUE((*w)->WriteSummed(in.data(), half, zstream::Adler32(1, in.data(), half)));
      ASSERT_TRUE((*w)->WriteSummed(in.data() + half, in.size() - half, given));
      ASSERT_TRUE((*w)->Close());
      const Bytes z = out.All();
      const uint32_t want = level == 1 ? given : a;
      EXPECT_EQ(Bytes(z.end() - 4, z.end()), (Bytes{uint8_t(want >> 24), uint8_t(want >> 16), uint8_t(want >> 8), uint8_t(want)}))
          << level;
      EXPECT_EQ(bool(zstream::Inflate(z)), want == a) << level;
    }
  }
}

}  // namespace
}  // namespace tessivar
