// admesh (a separate STL checker) run on a file the program wrote, and the figures of its
// report: an outside opinion on facet counts, winding and connectivity.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace tessivar::testing {

inline bool AdmeshInstalled() { return std::system("command -v admesh >/dev/null 2>&1") == 0; }

// Checks stl, keeping the report at reportPath; the report's text, or nothing when admesh failed.
inline std::optional<std::string> Admesh(const std::string& stl, const std::string& reportPath) {
  const std::string cmd = "admesh '" + stl + "' > '" + reportPath + "' 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  std::ifstream in(reportPath);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Where the figure of `name` starts in the report: just after the colon that follows the name
// and its padding ("Volume   :  61.02"), or npos. Other mentions (a file name in the report's
// header that holds the word) are passed over.
inline size_t AdmeshFigureAt(const std::string& report, const std::string& name) {
  for (size_t p = report.find(name); p != std::string::npos; p = report.find(name, p + 1)) {
    size_t q = p + name.size();
    while (q < report.size() && report[q] == ' ') ++q;
    if (q < report.size() && report[q] == ':') return q + 1;
  }
  return std::string::npos;
}

// A figure of the report ("Volume"), or NaN when the report has none.
inline double AdmeshNumber(const std::string& report, const std::string& name) {
  const size_t at = AdmeshFigureAt(report, name);
  return at == std::string::npos ? NAN : std::strtod(report.c_str() + at, nullptr);
}

// A whole-number figure of the report ("Number of facets"); a missing one fails the test and
// reads -1.
inline long AdmeshField(const std::string& report, const std::string& name) {
  const size_t at = AdmeshFigureAt(report, name);
  EXPECT_NE(at, std::string::npos) << name << " missing in:\n" << report;
  if (at == std::string::npos) return -1L;
  return std::strtol(report.c_str() + at, nullptr, 10);
}

}  // namespace tessivar::testing
