// Host information on Windows and the temporary folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../common/temp_dir.hpp"
#include "records/host/system.hpp"
#include "web/setup/tempfiles.hpp"

namespace tessivar {
namespace {

namespace fs = std::filesystem;

std::string registryMachineGuid() {
  char buf[128] = {};
  DWORD size = sizeof buf;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Cryptography", "MachineGuid",
                   RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY, nullptr, buf, &size) != ERROR_SUCCESS)
    return "";
  return buf;
}

TEST(WindowsHost, NameCoresMemoryAndIdentifier) {
  auto h = host::System();
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD n = sizeof name;
  ASSERT_TRUE(GetComputerNameA(name, &n));
  EXPECT_EQ(h->Hostname(), std::string(name, n));
  EXPECT_FALSE(h->Hostname().empty());
  EXPECT_EQ(host::PlatformHostname(), h->Hostname());
  // The processors this process may run on: its affinity mask, which a machine that limits
  // the process keeps below the hardware threads.
  EXPECT_GE(h->LogicalCPUs(), 1);
  DWORD_PTR mine = 0, all = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &mine, &all) && mine != 0) {
    EXPECT_EQ(h->LogicalCPUs(), std::popcount(uint64_t(mine)));
  } else if (const unsigned cores = std::thread::hardware_concurrency(); cores > 0) {
    EXPECT_EQ(h->LogicalCPUs(), int(cores));
  }
  EXPECT_GT(h->MemoryTotalMiB(), 0);
  // The identifier is made from the machine's GUID (the hash is a stand-in that passes it on).
  const std::string guid = registryMachineGuid();
  if (guid.empty()) GTEST_SKIP() << "no MachineGuid in this registry";
  EXPECT_EQ(h->DeviceID(), guid);
  EXPECT_EQ(h->DeviceID(), h->DeviceID());
}

TEST(WindowsHost, BuildNameBesideTheProgram) {
  const testing::TempFolder folder;
  auto h = host::System(folder.path().string());
  EXPECT_EQ(h->Build(), "");
  std::ofstream(folder.path() / "build") << " QRVX\r\n";
  EXPECT_EQ(h->Build(), "QRVX");  // found with the Windows separator, trimmed
}

TEST(WindowsTempDir, IsTheSystemsTemporaryFolder) {
  wchar_t buf[MAX_PATH + 1] = {};
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  ASSERT_GT(n, 0u);
  const fs::path t = setup::TempDir();
  EXPECT_TRUE(t.is_absolute()) << t;
  EXPECT_TRUE(fs::is_directory(t)) << t;
  std::wstring want(buf, n);
  while (!want.empty() && want.back() == L'\\') want.pop_back();
  EXPECT_EQ(t.wstring(), want);  // without the trailing separator
  EXPECT_TRUE(fs::equivalent(t, fs::path(want)));  // which this call would not take
  // The cleanup of the real folder runs there and keeps what is not its own.
  const fs::path mine = t / ("zuvo-" + testing::TestFolderName());
  const fs::path other = t / ("kept-" + testing::TestFolderName());
  fs::create_directories(mine / "x");
  std::ofstream(other) << "k";
  setup::RemoveTempFiles("");
  EXPECT_FALSE(fs::exists(mine));
  EXPECT_TRUE(fs::exists(other));
  fs::remove(other);
}

}  // namespace
}  // namespace tessivar
