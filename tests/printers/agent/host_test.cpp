/*
 * Checks how a host text and a path become a request URL, how path parts are encoded, and how
 * estimates and machine records are fetched over HTTP. The URL and encoding tests are plain
 * function calls, while the fetching tests use the fixture and a fake printer whose switches
 * choose its replies.
 */
#include "printers/agent/host.hpp"

#include <gtest/gtest.h>

#include "../fixture.hpp"
#include "printers/agent/remote.hpp"

namespace tessivar::agent {
namespace {

// Accepted is one name or IPv4 address, one colon and a decimal port from 1 to 65535. User parts,
// paths, queries, fragments and bracketed IPv6 addresses are refused, so the text cannot redirect
// the request or alter its path.
TEST(PrinterHost, HostTextsAreCheckedBeforeAnyURL) {
  struct Case {
    const char* host;
    const char* url;  // "" when refused
  };
  const Case cases[] = {
      {"10.0.0.5:8080", "http://10.0.0.5:8080/plate/add"},
      {"printer.local:80", "http://printer.local:80/plate/add"},
      {"my-printer:65535", "http://my-printer:65535/plate/add"},
      {"10.0.0.5", ""},
      {"10.0.0.5:", ""},
      {":80", ""},
      {"10.0.0.5:0", ""},
      {"10.0.0.5:65536", ""},
      {"10.0.0.5:+80", ""},
      {"10.0.0.5:80:81", ""},
      {"10.0.0.5:80/../x", ""},
      {"user@10.0.0.5:80", ""},
      {"10.0.0.5:80?a", ""},
      {"a..b:80", ""},
      {"-a:80", ""},
      {"[::1]:80", ""},
      {"host name:80", ""},
      {"evil.com#@10.0.0.5:80", ""},
  };
  for (const Case& c : cases) {
    auto u = HostURL(c.host, "/plate/add");
    if (*c.url) {
      ASSERT_TRUE(u) << c.host;
      EXPECT_EQ(*u, c.url);
    } else {
      EXPECT_FALSE(u) << c.host;
    }
  }
  // A path without a leading slash gets one.
  EXPECT_EQ(*HostURL("h:1", "json/db/profiles.json"), "http://h:1/json/db/profiles.json");
}

// Dots stay as they are, but a slash becomes %2F, so "../../x y" remains a single segment and
// cannot climb out of its place in the path.
TEST(PrinterHost, PercentEncodingKeepsOneSegment) {
  EXPECT_EQ(PercentEncode("7"), "7");
  EXPECT_EQ(PercentEncode("1.5"), "1.5");
  EXPECT_EQ(PercentEncode("../../x y"), "..%2F..%2Fx%20y");
  EXPECT_EQ(PercentEncode("a?b#c%"), "a%3Fb%23c%25");
}

class Estimates : public printertest::PrinterTest {};

// An error status, a stopped printer and a malformed host text all give the same empty string, so
// a caller cannot tell them apart.
TEST_F(Estimates, PassedOnAsSentOrEmpty) {
  printertest::FakeHost host;
  EXPECT_EQ(Estimate(host.Host(), "7", "12.5"), "00:42:00");
  EXPECT_EQ(Estimate(host.Host(), "7/../x", "1 2"), "00:42:00");
  EXPECT_EQ(host.EstimateTargets(), (std::vector<std::string>{"/estimate/7/12.5", "/estimate/7%2F..%2Fx/1%202"}));
  printertest::FakeHost::Switches s;
  s.estimateStatus = 500;
  host.Set(s);
  EXPECT_EQ(Estimate(host.Host(), "7", "1"), "");
  host.Stop();
  EXPECT_EQ(Estimate(host.Host(), "7", "1"), "");
  EXPECT_EQ(Estimate("no port", "7", "1"), "");
}

TEST_F(Estimates, OversizedBodiesAreRefused) {
  printertest::FakeHost host;
  printertest::FakeHost::Switches s;
  // One byte above the limit, the smallest body that must be refused; its size is reported rather
  // than its lack of JSON.
  s.machineBody = std::string(kMaxJSONBody + 1, ' ');
  host.Set(s);
  machine::Configuration c;
  Status st = FetchMachine(Current(), host.Host(), c);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(network::ErrBodyTooLarge())) << st.error().Message();
  EXPECT_EQ(st.error().Kind(), ErrorKind::kTooLarge);
}

}  // namespace
}  // namespace tessivar::agent
