/*
 * Checks that PrintLine hands the sink its text unaltered behind a timestamp, and that Display
 * stays empty.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "core/mlog/mlog.hpp"

namespace tessivar::mlog {
namespace {

TEST(PrintLine, GoesThroughTheSinkAsItStandsAndIsNotKept) {
  ResetForTest();
  std::vector<std::string> lines;
  SetSink([&](std::string_view l) { lines.emplace_back(l); });
  PrintLine(R"({"method":"Runtime.consoleAPICalled","params":{"x":"a\"b"}})");
  // The sink holds a reference to the local vector, so it is detached before that dies.
  SetSink(nullptr);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \{"method":"Runtime.consoleAPICalled","params":\{"x":"a\\"b"\}\}\n)")))
      << lines[0];
  EXPECT_EQ(Display(), "");
}

}  // namespace
}  // namespace tessivar::mlog
