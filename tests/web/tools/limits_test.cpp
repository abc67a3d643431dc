#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "web/tools/limits.hpp"

namespace tessivar::tools {
namespace {

// A number out of its range is the caller's bad input; a count over what the tools take is too
// large: the two failures a caller tells apart, each with the text that names the value.
TEST(ToolLimits, EachRefusalCarriesItsKind) {
  autotree::SupportCfg noHead{};
  noHead.HeadFrontRadiusMM = 0;
  hole::Hole flat{};
  flat.Radius = 0;
  struct Case {
    const char* name;
    std::function<Status()> check;
    ErrorKind kind;
  } cases[] = {
      {"models", [] { return CheckModelCount(-1); }, ErrorKind::kBadInput},
      {"negative copies", [] { return CheckCopies(0, -1, 0); }, ErrorKind::kBadInput},
      {"too many copies", [] { return CheckCopies(0, 1, kMaxCopies + 1); }, ErrorKind::kTooLarge},
      {"thickness", [] { return CheckThickness(NAN); }, ErrorKind::kBadInput},
      {"precision", [] { return CheckPrecision(kMaxPrecision + 1); }, ErrorKind::kBadInput},
      {"hole", [&] { return CheckHoles({flat}); }, ErrorKind::kBadInput},
      {"support setting", [&] { return CheckSupportCfg(noHead); }, ErrorKind::kBadInput},
      {"too many points",
       [] { return CheckSupportPoints(std::vector<point::SupportPoint>(kMaxSupportPoints + 1)); },
       ErrorKind::kTooLarge},
      {"point total", [] { return CheckSupportPointTotal(kMaxSupportPoints, 1); }, ErrorKind::kTooLarge},
  };
  for (const Case& c : cases) {
    const Status st = c.check();
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().Kind(), c.kind) << c.name << ": " << st.error().Message();
  }
  EXPECT_TRUE(CheckCopies(0, 3, kMaxCopies));
  EXPECT_TRUE(CheckSupportPointTotal(kMaxSupportPoints - 1, 1));
}

}  // namespace
}  // namespace tessivar::tools
