// Golden files of the records' JSON forms. TESSIVAR_UPDATE_GOLDEN=1 rewrites them (then
// review the difference before committing).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "records/field/field.hpp"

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

// The record's indented JSON form matches the golden file and reads back into `back` to the same
// text. Call it under ASSERT_NO_FATAL_FAILURE: a failed read stops the test.
template <typename T>
void ExpectGoldenRoundTrip(const std::string& name, const T& value, T& back) {
  const std::string text = field::ToJson(value, true);
  ExpectGolden(name, text);
  const Status s = field::FromJson(back, text);
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(field::ToJson(back, true), text);
}

}  // namespace tessivar::testing
