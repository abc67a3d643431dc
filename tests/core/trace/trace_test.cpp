/*
 * Records spans between a start and a stop, then parses the returned JSON and checks its events. A
 * span is written when it ends, so one that is open at the stop is left out, as is one made while
 * no trace runs. Recording is shared by the whole process, so spans from a second thread land in
 * the same text.
 */
#include "core/trace/trace.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

#include "core/json/json.hpp"
#include "core/os/threads.hpp"

namespace tessivar::trace {
namespace {

TEST(Trace, SpansAreCompleteEventsOnlyWhileATraceRuns) {
  { const Span before("test", "before"); }
  Start();
  // Held by pointer so that its end can be placed after Stop.
  std::unique_ptr<Span> across = std::make_unique<Span>("test", "across");
  {
    // Locals are destroyed in reverse order, so inner ends first and lies within outer.
    const Span outer("test", "GET", "/path");
    const Span inner("test", "inner", "n", 7);
  }
  // The join ensures that this span has ended before Stop; the quotes in its name test JSON
  // escaping.
  std::thread([] {
    os::NameThread("trace-helper");
    const Span other("test", "elsewhere \"quoted\"");
  }).join();
  const std::string text = Stop();
  across.reset();  // ends after the stop: left out
  const json::Json j = json::Json::parse(text);
  ASSERT_TRUE(j.contains("traceEvents"));
  std::map<std::string, json::Json> byName;
  std::map<int, std::string> threadNames;
  for (const json::Json& e : j["traceEvents"]) {
    // Metadata events carry thread names, not spans, so they are kept apart from the count below.
    if (e["ph"] == "M") {
      threadNames[e["tid"].get<int>()] = e["args"]["name"];
      continue;
    }
    EXPECT_EQ(e["ph"], "X");
    EXPECT_EQ(e["cat"], "test");
    for (const char* k : {"ts", "dur", "pid", "tid"}) EXPECT_TRUE(e[k].is_number_integer()) << k;
    byName[e["name"]] = e;
  }
  ASSERT_EQ(byName.size(), 3u) << text;
  const json::Json& outer = byName["GET /path"];
  const json::Json& inner = byName["inner"];
  EXPECT_EQ(inner["args"]["n"], 7);
  // Times are whole numbers, so nested spans may share a start or an end; hence the non-strict
  // comparisons.
  EXPECT_LE(outer["ts"].get<int64_t>(), inner["ts"].get<int64_t>());
  EXPECT_GE(outer["ts"].get<int64_t>() + outer["dur"].get<int64_t>(),
            inner["ts"].get<int64_t>() + inner["dur"].get<int64_t>());
  EXPECT_EQ(outer["tid"], os::ThreadId());
  const json::Json& other = byName["elsewhere \"quoted\""];
  EXPECT_NE(other["tid"], outer["tid"]);
  EXPECT_EQ(threadNames[other["tid"].get<int>()], "trace-helper");

  // A new trace starts empty; a stopped one records nothing.
  { const Span after("test", "after"); }
  Start();
  EXPECT_EQ(json::Json::parse(Stop())["traceEvents"].size(), 0u);
}

}  // namespace
}  // namespace tessivar::trace
