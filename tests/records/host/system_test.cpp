#include "records/host/system.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "records/distro/distro.hpp"
#include "records/host/host.hpp"

#include "../../common/temp_dir.hpp"

namespace tessivar {
namespace {

namespace fs = std::filesystem;

TEST(HostSystem, BuildNameIsTrimmedAndKept) {
  const testing::TempFolder folder;
  const fs::path& dir = folder.path();
  auto h = host::System(dir.string());
  EXPECT_EQ(h->Build(), "");  // no file: empty, and read again next time
  std::ofstream(dir / "build") << "  QRVX \n";
  EXPECT_EQ(h->Build(), "QRVX");
  std::ofstream(dir / "build") << "other";
  EXPECT_EQ(h->Build(), "QRVX");  // kept once read

  // The build name as the rest of the records see it.
  host::Install(h);
  EXPECT_EQ(distro::Build(), "QRVX");
  EXPECT_EQ(distro::ExportType(), machine::LayerExport::kBMP);
  EXPECT_EQ(distro::Check("").first, "QRVX");
  EXPECT_EQ(distro::Check("quendrix").first, "quendrix");
  EXPECT_EQ(distro::Check("").second, h->DeviceID());
  host::Install(nullptr);
  EXPECT_EQ(distro::ExportTypeOf("qrvx"), machine::LayerExport::kPNG);
  EXPECT_EQ(distro::ExportTypeOf(" QRVX"), machine::LayerExport::kPNG);
}

TEST(HostSystem, MachineFacts) {
  // The default implementation is the platform's own: it knows the memory total.
  auto h = host::Current();
  EXPECT_GT(h->MemoryTotalMiB(), 0);
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_GE(h->LogicalCPUs(), 1);
  EXPECT_LE(h->LogicalCPUs(), online);
  EXPECT_FALSE(h->Hostname().empty());
  const std::string id = h->DeviceID();
  EXPECT_EQ(id, h->DeviceID());
  if (std::ifstream("/etc/machine-id")) {
    EXPECT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
}

TEST(HostSystem, DeviceIdentifierParts) {
  struct Case {
    const char* cpuinfo;
    const char* serial;
  } cases[] = {
      {"processor\t: 0\nHardware\t: BCM2835\nSerial\t\t: 00000000a1b2c3d4\nModel\t: Pi\n",
       "00000000a1b2c3d4"},
      {"Serial : ABC123\n", "123"},           // only lower-case letters and digits
      {"Serial number unknown\nSerial: x\n", "x"},  // a "Serial" without ":" on its line
      {"model name\t: Intel\n", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host::CPUInfoSerial(c.cpuinfo), c.serial) << c.cpuinfo;

  EXPECT_EQ(host::AppSpecificID("0123456789abcdef0123456789abcdef"),
            "4e93a3aded0b7d61cb85f111d9e94b49e67d1b8ef8fea4139c57eb8ce1bc07d8");
  EXPECT_NE(host::AppSpecificID("a"), host::AppSpecificID("b"));
  EXPECT_EQ(host::AppSpecificID(""), "");
}

}  // namespace
}  // namespace tessivar
