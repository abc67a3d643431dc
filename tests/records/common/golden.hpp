// Golden files of the records' JSON forms. TESSIVAR_UPDATE_GOLDEN=1 rewrites them (then
// review the difference before committing).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace tessivar::testing {

inline std::string GoldenPath(const std::string& name) {
  return std::string(TESSIVAR_TEST_DATA) + "/records/" + name;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void ExpectGolden(const std::string& name, const std::string& text) {
  const std::string path = GoldenPath(name);
  if (std::getenv("TESSIVAR_UPDATE_GOLDEN")) {
    std::ofstream(path, std::ios::binary) << text;
    return;
  }
  EXPECT_EQ(text, ReadText(path)) << "golden file " << path;
}

}  // namespace tessivar::testing
