// Every registered suffix writes a file that its own reader reads back, through the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "../common/temp_dir.hpp"
#include "archive_util.hpp"
#include "core/base/file.hpp"
#include "vatpress/format.hpp"

namespace tessivar::vatpress {
namespace {

class EveryFormatTest : public tessivar::testing::TempDirTest {};

// The built-in formats (other tests of this binary register fakes of their own).
const std::vector<std::string> kBuiltIn = {".uvj", ".ctb", ".cbddlp", ".photon", ".fdg", ".phz", ".pws",
                                           ".pw0", ".lgs", ".lgs30", ".cws", ".zip", ".sl1", ".zcodex"};

TEST_F(EveryFormatTest, WritesAndReadsBackEverySuffix) {
  const auto got = RegisteredSuffixes();
  auto p = testing::GreyPrint(6, 4, 3);
  for (const std::string& suffix : kBuiltIn) {
    SCOPED_TRACE(suffix);
    ASSERT_NE(std::find(got.begin(), got.end(), suffix), got.end());
    auto f = NewFormat(file("job" + suffix), {});
    ASSERT_TRUE(f) << f.error().Message();
    Status s = f->SetPrintable(p);
    ASSERT_TRUE(s) << s.error().Message();
    auto back = f->Printable();
    ASSERT_TRUE(back) << back.error().Message();
    const Size size = (*back)->Size();
    EXPECT_EQ(size.Layers, 3);
    EXPECT_EQ(size.X, 6);
    EXPECT_EQ(size.Y, 4);
    for (int64_t i = 0; i < 3; ++i) {
      auto img = (*back)->LayerImage(i);
      EXPECT_TRUE(img) << i << ": " << testing::ErrorOf(img);
    }
  }
  EXPECT_EQ(Machines().count("elfin") + Machines().count("s400") + Machines().count("shuffle") + Machines().count("sl1") +
                Machines().count("inkspire") + Machines().count("photons") + Machines().count("photon0") +
                Machines().count("orange10") + Machines().count("orange30"),
            9u);
}

// A file cut short or empty is bad input wherever its reading fails, when it is opened or when
// a layer is read; a file that is not there is not found.
TEST_F(EveryFormatTest, DamagedFilesAreBadInputAndMissingOnesNotFound) {
  auto p = testing::GreyPrint(6, 4, 3);
  for (const std::string& suffix : kBuiltIn) {
    SCOPED_TRACE(suffix);
    const std::string path = file("whole" + suffix);
    auto f = NewFormat(path, {});
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->SetPrintable(p));
    auto bytes = ReadFile(path);
    ASSERT_TRUE(bytes);
    for (const size_t keep : {size_t(0), bytes->size() / 2}) {
      SCOPED_TRACE(keep);
      const std::string cut = file("cut" + std::to_string(keep) + suffix);
      ASSERT_TRUE(WriteFileAtomic(cut, bytes->substr(0, keep)));
      auto g = NewFormat(cut, {});
      ASSERT_TRUE(g);
      std::vector<Error> failures;
      auto back = g->Printable();
      if (!back) {
        failures.push_back(back.error());
      } else {
        for (int64_t i = 0; i < (*back)->Size().Layers; ++i)
          if (auto img = (*back)->LayerImage(i); !img) failures.push_back(img.error());
      }
      ASSERT_FALSE(failures.empty());
      for (const Error& e : failures) EXPECT_EQ(e.Kind(), ErrorKind::kBadInput) << e.Message();
    }
    auto missing = NewFormat(file("none" + suffix), {});
    ASSERT_TRUE(missing);
    auto r = missing->Printable();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Kind(), ErrorKind::kNotFound) << r.error().Message();
  }
}

// No archive holds two members of one name, also when both previews have one size (the
// exporter gives the job's one preview as both).
TEST_F(EveryFormatTest, NoArchiveHoldsTwoMembersOfOneName) {
  auto p = testing::GreyPrint(6, 4, 2);
  p.Properties.Preview[PreviewType::Tiny] =
      testing::RgbaImage(5, 3, [](int x, int) { return image::NRGBA{uint8_t(40 * x), 0, 0, 255}; });
  p.Properties.Preview[PreviewType::Huge] = p.Properties.Preview[PreviewType::Tiny];
  int archives = 0;
  for (const std::string& suffix : RegisteredSuffixes()) {
    SCOPED_TRACE(suffix);
    auto f = NewFormat(file("twins" + suffix), {});
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->SetPrintable(p));
    auto bytes = ReadFile(file("twins" + suffix));
    ASSERT_TRUE(bytes);
    if (bytes->rfind("PK\x03\x04", 0) != 0) continue;
    ++archives;
    const auto names = testing::MemberNames(*bytes);
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size()) << ::testing::PrintToString(names);
  }
  EXPECT_GE(archives, 5);  // uvj, cws, zip, sl1, zcodex
}

// The one-bit formats light what the grey layer covers: a span with soft edges (ramps of 5
// pixels, placed differently in every row) loses or gains at most one pixel a row, and a small
// top of a part that is nowhere fully lit does not vanish.
TEST_F(EveryFormatTest, OneBitLayersLightTheGreyCoverage) {
  constexpr int kW = 48, kH = 6;
  constexpr float kRamp = 5;
  auto coverage = [&](int x, int y) {
    const float c = float(x) + 0.5f, left = 6 + 1.37f * float(y), right = 40 - 0.61f * float(y);
    return std::clamp(std::min((c - left) / kRamp + 0.5f, (right - c) / kRamp + 0.5f), 0.0f, 1.0f);
  };
  const image::Image edges = testing::GreyImage(kW, kH, [&](int x, int y) { return uint8_t(std::lround(255 * coverage(x, y))); });
  const image::Image tip = testing::GreyImage(kW, kH, [](int x, int y) { return uint8_t(x >= 20 && x < 23 && y >= 2 && y < 4 ? 160 : 0); });
  testing::SamplePrint p(kW, kH, {edges, tip});
  for (const char* suffix : {".cbddlp", ".photon", ".pws"}) {
    SCOPED_TRACE(suffix);
    auto f = NewFormat(file(std::string("layers") + suffix), {});
    ASSERT_TRUE(f) << f.error().Message();
    ASSERT_TRUE(f->SetPrintable(p));
    auto back = f->Printable();
    ASSERT_TRUE(back) << back.error().Message();
    auto got = (*back)->LayerImage(0);
    ASSERT_TRUE(got) << got.error().Message();
    for (int y = 0; y < kH; ++y) {
      double grey = 0;
      int lit = 0;
      for (int x = 0; x < kW; ++x) {
        grey += edges.Pix()[size_t(y * kW + x)] / 255.0;
        lit += got->Pix()[size_t(y * kW + x)] == 255;
      }
      EXPECT_NEAR(lit, grey, 1.0) << "row " << y;
    }
    auto top = (*back)->LayerImage(1);
    ASSERT_TRUE(top) << top.error().Message();
    EXPECT_EQ(std::count(top->Pix().begin(), top->Pix().end(), uint8_t(255)), 6);
  }
}

}  // namespace
}  // namespace tessivar::vatpress
