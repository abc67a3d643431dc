/*
 * Table-driven checks of the helpers that turn numbers into text and text into lines. The float
 * cases also pass the limits between plain and exponent notation. The line cases drain a view from
 * the front until it is empty.
 */
#include "vatpress/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessivar::vatpress {
namespace {

// Plain notation holds while the decimal exponent is at least below and less than from. 1.2e6 has
// exponent 6, so a limit of 21 gives 1200000 and a limit of 6 gives 1.2e+06.
TEST(ShortestFloat32Test, DigitsAndExponentThresholds) {
  struct Case {
    float v;
    int below, from;
    const char* text;
  };
  const Case cases[] = {
      {8, -4, 21, "8"},           {0.05f, -4, 21, "0.05"},     {67.68f, -4, 21, "67.68"},
      {1.2e6f, -4, 21, "1200000"}, {1.2e6f, -4, 6, "1.2e+06"}, {5e-5f, -4, 21, "5e-05"},
      {1e-4f, -4, 6, "0.0001"},   {123456, -4, 6, "123456"},   {-0.5f, -4, 6, "-0.5"},
      {0, -4, 6, "0"},            {1e21f, -4, 21, "1e+21"},    {3.4028235e38f, -4, 21, "3.4028235e+38"},
      {123456789.0f, -4, 21, "123456790"},  // the float's shortest digits, not its exact value
  };
  for (const Case& c : cases) EXPECT_EQ(ShortestFloat32(c.v, c.below, c.from), c.text) << c.text;
}

TEST(SprintfTest, PrintfFormsOnTheWidenedFloat) {
  EXPECT_EQ(Sprintf("%.3g", double(8.0f)), "8");
  EXPECT_EQ(Sprintf("%.3g", double(0.05f)), "0.05");
  // The exponent 3 reaches the precision 3, so %g changes to exponent form.
  EXPECT_EQ(Sprintf("%.3g", double(1234.0f)), "1.23e+03");
  EXPECT_EQ(Sprintf("%.2g mm", double(0.05f)), "0.05 mm");
  EXPECT_EQ(Sprintf("%1.3f", double(0.05f)), "0.050");
  EXPECT_EQ(Sprintf("%.2f", double(0.125f)), "0.12");  // exact binary value, ties to even
  EXPECT_EQ(Sprintf("%.3f", double(float(59.9))), "59.900");
  EXPECT_EQ(Sprintf("slice/%08d.png", 7), "slice/00000007.png");
  EXPECT_EQ(Sprintf("%s", std::string(300, 'x').c_str()).size(), 300u);  // longer than the stack buffer
}

TEST(NextLineTest, LinesWithoutTheirEnds) {
  // A final newline adds no empty line. A carriage return is dropped at a line's end even without
  // a newline after it, but kept inside a line.
  struct Case {
    std::string_view text;
    std::vector<std::string> want;
  } cases[] = {{"", {}},
               {"a", {"a"}},
               {"a\n", {"a"}},
               {"a\r\nb\n\nc", {"a", "b", "", "c"}},
               {"\r\n\r", {"", ""}},
               {"x\ry\r\n", {"x\ry"}}};
  for (const Case& c : cases) {
    std::string_view text = c.text;
    std::vector<std::string> got;
    for (std::string_view line; NextLine(text, line);) got.emplace_back(line);
    EXPECT_EQ(got, c.want) << c.text;
    EXPECT_TRUE(text.empty());
  }
}

}  // namespace
}  // namespace tessivar::vatpress
