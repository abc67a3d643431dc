// Every registered suffix writes a file that its own reader reads back, through the registry.
#include <gtest/gtest.h>

#include "../common/temp_dir.hpp"
#include "archive_util.hpp"
#include "vatpress/format.hpp"

namespace tessivar::vatpress {
namespace {

class EveryFormatTest : public tessivar::testing::TempDirTest {};

TEST_F(EveryFormatTest, WritesAndReadsBackEverySuffix) {
  const std::vector<std::string> all = {".uvj", ".ctb", ".cbddlp", ".photon", ".fdg", ".phz", ".pws",
                                        ".pw0", ".lgs", ".lgs30", ".cws", ".zip", ".sl1", ".zcodex"};
  const auto got = RegisteredSuffixes();
  auto p = testing::GreyPrint(6, 4, 3);
  for (const std::string& suffix : all) {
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

}  // namespace
}  // namespace tessivar::vatpress
