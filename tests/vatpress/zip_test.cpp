/*
 * Checks writing and reading of zip archives held in memory. ZipOut takes members whole, in pieces
 * or already deflated, and AddLayerMembers feeds it layers that workers may produce in parallel.
 * The bytes must depend only on the content, never on timing or on the way a member was added.
 * Archives are read back through unzip::Archive or ZipIn, which need the central directory that
 * ZipOut writes when it finishes or is destroyed.
 */
#include "vatpress/zip.hpp"

#include <gtest/gtest.h>

#include "records/unzip/unzip.hpp"
#include "vatpress/text.hpp"

namespace tessivar::vatpress {
namespace {

// The length grows by 37 with each layer, so layers stay distinct even where the letter repeats:
// layers 0 and 26 both use 'a', but with 100 and 1062 bytes.
std::string layerData(int64_t i) { return std::string(size_t(100 + i * 37), char('a' + i % 26)); }

Result<std::string> archive(int workers, int64_t layers, int64_t failAt = -1) {
  StringOutput out;
  {
    ZipOut zip(out);
    TESSIVAR_TRY(zip.Add("config.json", "{}\n"));
    Status s = AddLayerMembers(
        zip, layers,
        [&](int64_t i) -> Result<LayerMember> {
          if (i == failAt) return Fail("Layer " + std::to_string(i) + ": broken");
          return LayerMember{Sprintf("slice/%08lld.png", (long long)i), layerData(i)};
        },
        RunOptions{.Workers = workers});
    if (!s) return s.error();  // the destructor still finishes the archive
    // Finishing explicitly lets a failure reach the caller, which the destructor could not report.
    TESSIVAR_TRY(zip.Finish());
  }
  return out.Bytes;
}

TEST(ZipOutTest, LayerMembersInLayerOrderWhateverTheWorkers) {
  auto one = archive(1, 30);
  auto many = archive(6, 30);
  ASSERT_TRUE(one);
  ASSERT_TRUE(many);
  EXPECT_EQ(*one, *many);  // the same bytes, so timing never shows in a file

  auto z = unzip::Archive::FromBytes(*many);
  ASSERT_TRUE(z) << z.error().Message();
  ASSERT_EQ(z->Members().size(), 31u);
  EXPECT_EQ(z->Members()[0].Name, "config.json");
  for (int64_t i = 0; i < 30; ++i) {
    // config.json is member 0, so layer i is found at i + 1.
    const auto& m = z->Members()[size_t(i + 1)];
    EXPECT_EQ(m.Name, Sprintf("slice/%08lld.png", (long long)i));
    auto data = z->ReadAll(m, 1 << 20);
    ASSERT_TRUE(data);
    EXPECT_EQ(*data, layerData(i));
  }
}

TEST(ZipOutTest, AFailedLayerEndsTheMembersButTheArchiveIsFinished) {
  StringOutput out;
  Status s;
  {
    ZipOut zip(out);
    s = AddLayerMembers(zip, 20, [&](int64_t i) -> Result<LayerMember> {
      if (i == 11) return Fail("Layer 11: broken");
      return LayerMember{Sprintf("%lld.png", (long long)i), layerData(i)};
    });
  }
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().Message(), "Layer 11: broken");
  auto z = unzip::Archive::FromBytes(out.Bytes);  // readable: the central directory was written
  ASSERT_TRUE(z) << z.error().Message();
  // Layers 0 to 10 come before the failing one and make 11 members; nothing from layer 11 onwards
  // is written.
  ASSERT_EQ(z->Members().size(), 11u);
  EXPECT_EQ(z->Members().back().Name, "10.png");
}

TEST(ZipOutTest, MembersHaveNoTimeAndDeflate) {
  StringOutput out;
  {
    ZipOut zip(out);
    ASSERT_TRUE(zip.Begin("run.gcode"));
    ASSERT_TRUE(zip.Write(";a\n"));
    ASSERT_TRUE(zip.Write(";b\n"));
    ASSERT_TRUE(zip.Finish());
  }
  const std::string& b = out.Bytes;
  // A local file header has 30 fixed bytes, with the method at offset 8 and the time and date at
  // 10. The check also keeps the substr calls below within the string.
  ASSERT_GE(b.size(), 30u);
  EXPECT_EQ(b.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(b.substr(8, 2), std::string("\x08\x00", 2));  // method 8, deflate
  EXPECT_EQ(b.substr(10, 4), std::string(4, '\0'));       // DOS time and date zero
  auto z = unzip::Archive::FromBytes(b);
  ASSERT_TRUE(z);
  EXPECT_EQ(*z->ReadAll(z->Members()[0], 100), ";a\n;b\n");
}

TEST(ZipOutTest, DeflatedAheadIsTheSameAsStreamed) {
  const std::string data = layerData(5) + layerData(9);
  StringOutput a, b;
  {
    ZipOut zip(a);
    ASSERT_TRUE(zip.Add("m", data));
    ASSERT_TRUE(zip.Finish());
  }
  {
    ZipOut zip(b);
    // The level must be the archive's own, since another level could deflate to different bytes
    // and break the comparison.
    auto d = compress::DeflateForZip(data, zip.Level());
    ASSERT_TRUE(d);
    ASSERT_TRUE(zip.AddDeflated("m", *d));
    ASSERT_TRUE(zip.Finish());
  }
  EXPECT_EQ(a.Bytes, b.Bytes);
}

TEST(ZipInTest, MembersByNameLaterWinsAndCapped) {
  StringOutput out;
  {
    ZipOut zip(out);
    ASSERT_TRUE(zip.Add("a.txt", "first"));
    ASSERT_TRUE(zip.Add("b.txt", std::string(5000, 'b')));
    // No Finish here: the end of the scope completes the archive before it is read.
    ASSERT_TRUE(zip.Add("a.txt", "second"));
  }
  auto z = ZipIn::FromBytes(out.Bytes);
  ASSERT_TRUE(z) << z.error().Message();
  // Names lists members as stored, with duplicates, while Read picks the last one of that name.
  EXPECT_EQ(z->Names(), (std::vector<std::string>{"a.txt", "b.txt", "a.txt"}));
  EXPECT_EQ(*z->Read("a.txt"), "second");
  EXPECT_TRUE(z->Has("b.txt"));
  EXPECT_FALSE(z->Read("b.txt", 4096));  // inflates past the cap
  auto missing = z->Read("c.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "c.txt: Missing from archive");
  EXPECT_FALSE(ZipIn::FromBytes("not a zip"));
}

}  // namespace
}  // namespace tessivar::vatpress
