#include "records/discovery/discovery.hpp"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace tessivar {
namespace {

TEST(Discovery, WhichAddressesAreKept) {
  using B = std::vector<uint8_t>;
  const B mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 10, 0, 0, 7};
  struct Case {
    B bytes;
    bool kept;
    const char* text;
  } cases[] = {
      {{192, 168, 1, 20}, true, "192.168.1.20"},
      {mapped, true, "10.0.0.7"},  // IPv4 in its 16-byte form
      {{127, 0, 0, 1}, false, "127.0.0.1"},
      {{127, 0, 1, 1}, false, "127.0.1.1"},  // loopback too
      {{0, 0, 0, 0}, false, "0.0.0.0"},
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, "2001:db8::1"},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false, "::1"},
  };
  for (const auto& c : cases) {
    const discovery::IP ip{c.bytes};
    EXPECT_EQ(discovery::Keep(ip), c.kept) << c.text;
    EXPECT_EQ(ip.String(), c.text);
  }
  for (const auto& s : discovery::FindIPs()) {
    EXPECT_NE(s, "127.0.0.1");
    EXPECT_NE(s, "0.0.0.0");
    EXPECT_EQ(s.find(':'), std::string::npos) << s;
  }
}

#ifndef _WIN32
TEST(Discovery, OnlyLoopbackGivesNoAddresses) {
  // In a fresh network namespace of a child process only the loopback interface exists.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (unshare(CLONE_NEWNET) != 0) _exit(77);
    _exit(discovery::FindIPs().empty() && discovery::FindNetIP().empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no permission for a network namespace";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}
#endif

TEST(Discovery, OutboundAddressOfARoute) {
  // Loopback only: a connected UDP socket sends nothing, the kernel just picks the route.
  EXPECT_EQ(discovery::GetOutboundIPVia("127.0.0.1", 80), "127.0.0.1");
  EXPECT_EQ(discovery::GetOutboundIPVia("not an address", 80), "");
}

}  // namespace
}  // namespace tessivar
