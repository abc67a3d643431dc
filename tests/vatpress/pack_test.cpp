/*
 * Checks the helpers that turn structs into packed little-endian bytes and back, and the bounds
 * checks that go with them. A struct lists its members once, in Fields, and its size, its bytes
 * and its reading back all follow that list. The remaining tests cover ranges and counts that come
 * from a file, and BlockMap, which collects blocks by offset before they are written.
 */
#include "vatpress/pack.hpp"

#include <gtest/gtest.h>

namespace tessivar::vatpress {
namespace {

// The order of the calls in Fields is the file layout, independent of the struct's layout in
// memory: Signed sits at 29 and Big follows at 30 without padding.
struct Sample {
  uint32_t Magic = 0;
  float Height = 0;
  uint16_t Pwm = 0;
  std::array<float, 3> Bed{};
  std::array<uint8_t, 3> Name{};
  int8_t Signed = 0;
  uint64_t Big = 0;
  template <typename V>
  constexpr void Fields(V& v) {
    v(Magic);
    v(Height);
    v(Pwm);
    v.Reserved(4);
    v(Bed);
    v(Name);
    v(Signed);
    v(Big);
  }
};
static_assert(pack::SizeOf<Sample>() == 4 + 4 + 2 + 4 + 12 + 3 + 1 + 8);

TEST(PackTest, FieldsInOrderLittleEndianBothWays) {
  Sample s;
  s.Magic = 0x12FD0019;
  s.Height = 0.05f;
  s.Pwm = 255;
  s.Bed = {68.04f, 120.96f, 155};
  s.Name = {'a', 'b', 'c'};
  s.Signed = -2;
  s.Big = 0x0102030405060708ull;
  const std::string b = pack::Pack(s);
  ASSERT_EQ(b.size(), pack::SizeOf<Sample>());
  EXPECT_EQ(b.substr(0, 4), std::string("\x19\x00\xFD\x12", 4));
  EXPECT_EQ(b.substr(4, 4), std::string("\xCD\xCC\x4C\x3D", 4));  // 0.05f
  EXPECT_EQ(b.substr(8, 2), std::string("\xFF\x00", 2));
  EXPECT_EQ(b.substr(10, 4), std::string(4, '\0'));  // reserved
  EXPECT_EQ(b.substr(26, 3), "abc");
  EXPECT_EQ(uint8_t(b[29]), 0xFE);
  EXPECT_EQ(b.substr(30, 8), std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8));

  // The prefix puts the struct at offset 3, where its wider fields are not aligned.
  const std::string file = "pre" + b;
  auto back = pack::Unpack<Sample>(file, 3);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Magic, s.Magic);
  EXPECT_EQ(back->Height, s.Height);
  EXPECT_EQ(back->Bed, s.Bed);
  EXPECT_EQ(back->Name, s.Name);
  EXPECT_EQ(back->Signed, -2);
  EXPECT_EQ(back->Big, s.Big);
}

TEST(PackTest, RangesOutsideTheFileAreErrors) {
  const std::string file(40, '\0');
  EXPECT_TRUE(pack::Unpack<Sample>(file, 2));
  EXPECT_FALSE(pack::Unpack<Sample>(file, 3));  // one byte short
  // 2^64 - 5 plus the 38 bytes of Sample wraps to 33, which would look like an end inside the 40
  // bytes.
  EXPECT_FALSE(pack::Unpack<Sample>(file, UINT64_MAX - 4));  // offset + size wraps
  // An empty range may start exactly at the end of the file, but not past it.
  EXPECT_TRUE(pack::Bytes(file, 40, 0));
  EXPECT_FALSE(pack::Bytes(file, 41, 0));
  auto far = pack::Bytes(file, 8, UINT64_MAX, "layer image");
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().Message(),
            "layer image at offset 8 (18446744073709551615 bytes) lies outside the file of 40 bytes");
}

TEST(PackTest, CountsFromHeadersAreCapped) {
  // 10 entries of 36 bytes fill the 360 exactly; an eleventh would need 396.
  EXPECT_TRUE(pack::CheckCount(10, 36, 360, "layer"));
  EXPECT_FALSE(pack::CheckCount(11, 36, 360, "layer"));
  EXPECT_FALSE(pack::CheckCount(UINT64_MAX, 1, UINT64_MAX, "layer"));  // beyond the hard cap
  EXPECT_EQ(pack::CheckCount(0xFFFFFFFF, 36, 1000, "layer").error().Message(),
            "layer count 4294967295 is more than the file can hold");
}

TEST(BlockMapTest, OffsetOrderWithZeroGapsAndNoOverlap) {
  pack::BlockMap m;
  ASSERT_TRUE(m.Place(8, "EF"));
  ASSERT_TRUE(m.Place(0, "ABC"));
  ASSERT_TRUE(m.Place(3, "D"));
  EXPECT_FALSE(m.Place(9, "x"));   // inside "EF"
  EXPECT_FALSE(m.Place(2, "xy"));  // over "C" and "D"
  // The refused blocks left no trace: the end is still that of "EF", 8 + 2.
  EXPECT_EQ(m.End(), 10u);
  StringOutput out;
  ASSERT_TRUE(m.WriteTo(out));
  EXPECT_EQ(out.Bytes, std::string("ABCD\0\0\0\0EF", 10));
}

}  // namespace
}  // namespace tessivar::vatpress
