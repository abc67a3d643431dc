#include "core/gob/gob.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tessivar::gob {
namespace {

std::string hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

TEST(Gob, NumbersAndStrings) {
  struct Case {
    std::function<void(std::string&)> put;
    const char* want;
  } cases[] = {
      {[](std::string& b) { PutUint(b, 0); }, "00"},
      {[](std::string& b) { PutUint(b, 127); }, "7f"},
      {[](std::string& b) { PutUint(b, 128); }, "ff 80"},
      {[](std::string& b) { PutUint(b, 256); }, "fe 01 00"},
      {[](std::string& b) { PutUint(b, std::numeric_limits<uint64_t>::max()); },
       "f8 ff ff ff ff ff ff ff ff"},
      {[](std::string& b) { PutInt(b, -1); }, "01"},
      {[](std::string& b) { PutInt(b, 1); }, "02"},
      {[](std::string& b) { PutInt(b, -65); }, "ff 81"},
      {[](std::string& b) { PutInt(b, 65); }, "ff 82"},
      {[](std::string& b) { PutInt(b, 300); }, "fe 02 58"},
      {[](std::string& b) { PutInt(b, std::numeric_limits<int64_t>::min()); },
       "f8 ff ff ff ff ff ff ff ff"},
      {[](std::string& b) { PutFloat(b, 17.0); }, "fe 31 40"},
      {[](std::string& b) { PutFloat(b, 0.0); }, "00"},
      {[](std::string& b) { PutFloat(b, -2.0); }, "ff c0"},
      {[](std::string& b) { PutString(b, "hi"); }, "02 68 69"},
  };
  for (const auto& c : cases) {
    std::string b;
    c.put(b);
    EXPECT_EQ(hex(b), c.want);
  }
}

TEST(Gob, RecordOfTwoIntegers) {
  // type Point struct{ X, Y int } holding {22, 33}: the worked example of the format.
  Struct p("Point");
  p.Int("X", 22).Int("Y", 33);
  EXPECT_EQ(hex(Encode(p)),
            "1f ff 81 03 01 01 05 50 6f 69 6e 74 01 ff 82 00 01 02 01 01 58 01 04 00 01 01 59 "
            "01 04 00 00 00 07 ff 82 01 2c 01 42 00");
}

TEST(Gob, ListOfFloat32) {
  const std::string def = "0c ff 81 02 01 02 ff 82 00 01 08 00 00";
  EXPECT_EQ(hex(Encode(std::vector<float>{1.0f, 2.5f})), def + " 0a ff 82 00 02 fe f0 3f fe 04 40");
  EXPECT_EQ(hex(Encode(std::vector<float>{})), def + " 04 ff 82 00 00");
  // Zeros inside a list are sent.
  EXPECT_EQ(hex(Encode(std::vector<float>{0.0f})), def + " 05 ff 82 00 01 00");
}

TEST(Gob, RecordWithListFieldDefinesBothTypesAndSkipsZeros) {
  Struct m("Meta");
  m.Int("W", 0).Float32s("Z", {0.5f}).String("S", "a");
  EXPECT_EQ(hex(Encode(m)),
            // Meta (65): fields W int, Z []float32 (66), S string.
            "25 ff 81 03 01 01 04 4d 65 74 61 01 ff 82 00 01 03 01 01 57 01 04 00 01 01 5a 01 "
            "ff 84 00 01 01 53 01 0c 00 00 00 "
            // []float32 (66), named after the field's type.
            "17 ff 83 02 01 01 09 5b 5d 66 6c 6f 61 74 33 32 01 ff 84 00 01 08 00 00 "
            // The value: W is zero and left out, Z is field 1, S field 2.
            "0b ff 82 02 01 fe e0 3f 01 01 61 00");
}

TEST(Gob, StreamDefinesEachTypeOnce) {
  Encoder e;
  Struct a("P");
  a.Bool("On", true).Uint("N", 200).Float("F", -2);
  e.Encode(a);
  const size_t afterFirst = e.Bytes().size();
  e.Encode(a);
  const std::string second = e.Bytes().substr(afterFirst);
  // The second message is the value only: type 65, On=1, N=200, F=-2.
  EXPECT_EQ(hex(second), "0b ff 82 01 01 01 ff c8 01 ff c0 00");
  // Nested records are defined after their parent and always sent, even when zero.
  Struct outer("Outer");
  Struct inner("Inner");
  inner.Int("V", 0);
  outer.Record("In", inner).Int("K", 1);
  const std::string b = hex(Encode(outer));
  EXPECT_NE(b.find("ff 81 03"), std::string::npos);  // Outer defined as 65
  EXPECT_NE(b.find("ff 83 03"), std::string::npos);  // Inner defined as 66
  EXPECT_LT(b.find("ff 81 03"), b.find("ff 83 03"));
  EXPECT_EQ(b.substr(b.size() - 20), "ff 82 01 00 01 02 00");
}

}  // namespace
}  // namespace tessivar::gob
