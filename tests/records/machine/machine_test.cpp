/*
 * Checks the printer's configuration, status and security records: their JSON form against stored
 * golden files, the values computed from their fields, and their behaviour on disk and across
 * threads. The first tests build records in memory, with filled() as a sample that carries awkward
 * values in many fields. The MachineFiles tests at the end go through Load and Save in a temporary
 * folder. Tests that need device data or run the address updater create a ScopedHost first, so
 * that the records ask its fake host instead of the real machine.
 */
#include "records/machine/machine.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "records/host/host.hpp"
#include "../common/fake_host.hpp"
#include "../common/golden.hpp"
#include "../../common/temp_dir.hpp"
#include "../../common/wait_until.hpp"

namespace tessivar::machine {
namespace {

using testing::ExpectGolden;
using testing::ExpectGoldenRoundTrip;
using testing::GoldenPath;
using testing::ReadText;

// The values are picked to be hard on a JSON writer: markup characters in the name, a line feed in
// the G-code, the largest 64-bit number, an unsigned number above the signed 32-bit range, a
// negative number, a very small double, and floats such as 0.05f that have no exact binary form. A
// change here changes what the golden file must contain.
Configuration filled() {
  Configuration c;
  c.Name = "Vat <one> & two";
  c.Lang = "en";
  c.PrinterID = 42;
  c.Port = 8080;
  c.ViewMode = 2;
  c.ZAxisPin = 5;
  c.ShutterOpen = 18446744073709551615ull;
  c.ShutterOpenGcode = "M106\nG4 P100";
  c.MaxSpeed = 300;
  c.StopPositionMm = 0.05;
  c.ResinDistanceMm = 1.25;
  c.ZAxisHeight = 60000;
  c.MotorDegree = 1.8;
  c.MicroStep = 16;
  c.LeadscrewPitch = 8;
  c.ShieldUSBAddress = "/dev/ttyUSB0";
  c.CameraFrequency = -3;
  c.ProjectorWidth = 3840;
  c.ProjectorHeight = 2400;
  c.ProjectorLampEffect = 0.05f;
  c.ProjectorWarmup = 1e-7;
  c.VatWidth = 192.1f;
  c.VatHeight = 120;
  c.XYRes = 50;
  c.DisplayID = 4000000000u;
  c.PressureDebug = true;
  c.Theme = 1;
  c.CustomValues = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}};
  c.UUID = "abc";
  c.SlicerExportFormat = LayerExport::kArchive;
  c.PreviewWidth = 400;
  c.BarrelFactor = 0.1;
  c.DisplayController = DisplayControllerMode::kMonoBGRA;
  c.LightOutputFormula = "x*2";
  return c;
}

TEST(MachineConfiguration, GoldenJsonAndRoundTrip) {
  Configuration back;
  // A fatal failure inside a helper only leaves the helper. The macro ends this test as well, so
  // the later checks do not run on a half-read record.
  ASSERT_NO_FATAL_FAILURE(ExpectGoldenRoundTrip("machine_configuration.json", filled(), back));
  // The empty record: an absent map is null, every field present.
  ExpectGolden("machine_configuration_empty.json", field::ToJson(Configuration{}, true));
  // The lock is not part of the form, and there are no duplicate keys.
  auto keys = Configuration::Fields().Keys();
  EXPECT_EQ(keys.size(), 122u);
  // adjacent_find sees only neighbours, so the keys are sorted first to bring equal ones together.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
}

TEST(MachineConfiguration, UnknownAndMissingKeys) {
  // Name and XYRes are set before the read and checked after it: reading merges into the record
  // and does not reset it first.
  Configuration c;
  c.Name = "kept";
  c.XYRes = 35;
  Status s = field::FromJson(c, ReadText(GoldenPath("machine_configuration_partial.json")));
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(c.Name, "kept");
  EXPECT_EQ(c.XYRes, 35);
  EXPECT_EQ(c.ProjectorWidth, 1920);
  EXPECT_EQ(c.DisplayController, DisplayControllerMode::kMonoRGBA);
  EXPECT_EQ(c.VatWidth, 0.05f);
  // This must stop the test on failure, because the next line dereferences the optional map. A map
  // that is present but empty differs from the absent one, which is written as null.
  ASSERT_TRUE(c.CustomValues);
  EXPECT_TRUE(c.CustomValues->empty());
}

TEST(MachineConfiguration, UnnamedScreenCodesAreKept) {
  // A printer may store a mirror or controller code this build does not name: it reads and is
  // written back as the same number.
  ConfigSlicerOptions o;
  // 200 does not fit a signed 8-bit number, so a code squeezed into one would come back negative.
  Status s = field::FromJson(o, R"({"ImageMirror":200,"DisplayController":9})");
  ASSERT_TRUE(s) << s.error().Message();
  EXPECT_EQ(int(o.ImageMirror), 200);
  EXPECT_EQ(int(o.DisplayController), 9);
  const std::string back = field::ToJson(o);
  // The comma after 9 belongs to the search: it shows that the number ends there and that another
  // key follows.
  EXPECT_NE(back.find(R"("ImageMirror":200,"DisplayController":9,)"), std::string::npos) << back;
}

TEST(MachineConfiguration, DerivedValues) {
  Configuration c;
  c.LeadscrewPitch = 8;
  c.MotorDegree = 1.8;
  c.MicroStep = 16;
  c.ZAxisHeight = 60000;
  c.ProjectorWidth = 1920;
  c.ProjectorHeight = 1080;
  c.XYRes = 50;
  c.ResinDistanceMm = 0.0305;
  // One turn is 360 / 1.8 = 200 full steps, or 3200 micro-steps at 16 each. The 8 mm pitch spread
  // over them gives 8000 / 3200 = 2.5 microns a pulse.
  EXPECT_DOUBLE_EQ(c.ZPulseSize(), 2.5);
  EXPECT_EQ(c.MicronToPulse(50), 20);
  // Half a pulse is added and the fraction cut: 51 / 2.5 = 20.4, plus 0.5 is 20.9, which gives 20.
  EXPECT_EQ(c.MicronToPulse(51), 20);
  EXPECT_EQ(c.MicronToPulse(52), 21);  // 20.8 + 0.5
  // The way back does not round: 3 x 2.5 = 7.5 is cut to 7. Converting to and fro can therefore
  // lose a micron.
  EXPECT_EQ(c.PulseToMicron(3), 7);
  EXPECT_EQ(c.ZAxisHeightMicron(), 150000);
  // Pixels times resolution, in millimetres: 1920 x 50 microns = 96 and 1080 x 50 microns = 54.
  // The height is the 150000 microns from above.
  auto [x, y, z] = c.PlatformSize();
  EXPECT_DOUBLE_EQ(x, 96);
  EXPECT_DOUBLE_EQ(y, 54);
  EXPECT_DOUBLE_EQ(z, 150);
  // Until YRes is set, XYRes serves both directions. From here the depth uses its own value: 1080
  // x 40 microns = 43.2 mm.
  c.YRes = 40;
  EXPECT_DOUBLE_EQ(std::get<1>(c.PlatformSize()), 43.2);
  // 0.0305 mm is 30.5 microns, and the fraction is dropped rather than rounded up.
  EXPECT_EQ(c.ResinMicron(), 30);
  EXPECT_FLOAT_EQ(c.DisplayRatio(), 1920.0f / 1080.0f);
  c.VatWidth = 100;
  c.VatHeight = 50;
  // 100 x 50 x 2 = 10000 cubic millimetres, returned in thousands.
  EXPECT_FLOAT_EQ(c.ResinAmount(2), 10);
  // No micro-steps: an infinite pulse saturates instead of being undefined.
  c.MicroStep = 0;
  EXPECT_EQ(c.ZAxisHeightMicron(), INT32_MAX);
  // Any finite distance divided by an infinite pulse is 0, and the added half is cut away again.
  EXPECT_EQ(c.MicronToPulse(50), 0);
  c.ZAxisHeight = 0;
  EXPECT_EQ(c.ZAxisHeightMicron(), 0);  // 0 x infinity
}

TEST(MachineConfiguration, DisplayControllerModes) {
  struct Case {
    DisplayControllerMode controller;
    bool mono, threeBit;
    const char* mode;
  };
  // The last case, 7, has no name in the enumeration. It must fall back to plain RGBA8888 and
  // count as neither mono nor 3-bit.
  for (const Case& k : {Case{DisplayControllerMode::kRGBA, false, false, "RGBA8888"},
                        Case{DisplayControllerMode::kMonoRGBA, true, false, "RGBA8888"},
                        Case{DisplayControllerMode::kMonoBGRA, true, false, "BGRA8888"},
                        Case{DisplayControllerMode::k3bit, false, true, "3bit"},
                        Case{static_cast<DisplayControllerMode>(7), false, false, "RGBA8888"}}) {
    ConfigSlicerOptions o;
    o.DisplayController = k.controller;
    EXPECT_EQ(o.IsMono(), k.mono) << int(k.controller);
    EXPECT_EQ(o.Is3bit(), k.threeBit) << int(k.controller);
    EXPECT_EQ(o.MonoMode(), k.mode) << int(k.controller);
  }
}

TEST(MachineConfiguration, AddressRules) {
  Configuration c;
  c.ShieldUSBAddress = c.USBDisplayAddress = c.ProjectorAddress = "/dev/ttyACM0";
  // When addresses are equal, the first in the order shield, USB display, projector keeps the
  // address and the later ones are emptied. The second record shows the same rule between display
  // and projector when the shield has none.
  c.FixAddresses();
  EXPECT_EQ(c.ShieldUSBAddress, "/dev/ttyACM0");
  EXPECT_EQ(c.USBDisplayAddress, "");
  EXPECT_EQ(c.ProjectorAddress, "");
  Configuration d;
  d.USBDisplayAddress = d.ProjectorAddress = "/dev/ttyACM1";
  d.FixAddresses();
  EXPECT_EQ(d.USBDisplayAddress, "/dev/ttyACM1");
  EXPECT_EQ(d.ProjectorAddress, "");
  Configuration e;  // empty addresses never clash
  e.FixAddresses();
  EXPECT_EQ(e.ProjectorAddress, "");
}

TEST(MachineConfiguration, CopiesGetTheirOwnLock) {
  Configuration a = filled();
  std::unique_lock lk(a.mu);
  // The lock on a is still held by this thread, so the copy must not try to take it: that would
  // block the test on itself.
  Configuration b = a;  // copying a locked record does not copy the lock's state
  std::unique_lock lk2(b.mu, std::try_to_lock);
  EXPECT_TRUE(lk2.owns_lock());
  EXPECT_EQ(b.Name, a.Name);
}

TEST(MachineStatus, FlagsAndJson) {
  StatusStruct s;
  s.Pause();  // not printing: nothing changes
  EXPECT_FALSE(s.Paused);
  EXPECT_EQ(s.State, 0);
  s.Printing = true;
  s.Pause();
  EXPECT_TRUE(s.Paused);
  // Pause only asks. The state becomes kModePaused later, when the printing side reaches
  // PauseCheck.
  EXPECT_EQ(s.State, kModePauseRequested);
  s.Unpause();
  EXPECT_EQ(s.State, kModePrinting);
  s.Halt();
  EXPECT_TRUE(s.Halted);
  EXPECT_EQ(s.State, kModeHalted);
  s.LayerSinceStart = 1;
  EXPECT_TRUE(s.IsFirstLayer());
  s.SlicingPlateID = 3;
  EXPECT_TRUE(s.IsSlicing());
  s.UpdateLayerTime(10, 9, 1700000000);
  s.SetResinLevelMm(12.5f);
  s.IP = "10.0.0.2";
  s.PlateHeight = 0.05f;
  s.Hostname = "never written";
  s.Status = "never written";
  // Hostname and Status were filled just above to show that they are left out of the JSON. The
  // read-back below confirms it with an empty Hostname.
  ExpectGolden("machine_status.json", s.ToJson(true));
  StatusStruct back;
  ASSERT_TRUE(field::FromJson(back, s.ToJson()));
  EXPECT_EQ(back.ToJson(), s.ToJson());
  EXPECT_EQ(back.Hostname, "");
}

TEST(MachineStatus, PauseCheck) {
  StatusStruct s;
  s.PauseCheck();  // not paused: returns at once
  EXPECT_EQ(s.State, 0);
  s.SetPrinting(true);
  s.Pause();
  // With force stop set, PauseCheck records the paused state and returns without waiting. That
  // lets this thread call it directly; otherwise nobody would be left to wake it.
  s.SetForceStop(true);
  s.PauseCheck();
  EXPECT_EQ(s.State, kModePaused);
  s.SetForceStop(false);
  auto state = [&] {
    std::shared_lock lk(s.mu);
    return s.State;
  };
  // A waiting check wakes on each change that ends the wait: unpause, end of printing, force
  // stop (which leaves the state paused).
  struct Case {
    const char* name;
    std::function<void()> end;
    Mode after;
  } cases[] = {
      {"unpause", [&] { s.Unpause(); }, kModePrinting},
      {"printing ends", [&] { s.SetPrinting(false); }, kModePrinting},
      {"force stop", [&] { s.SetForceStop(true); }, kModePaused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.SetForceStop(false);
    s.SetPrinting(true);
    s.Pause();
    std::thread t([&] { s.PauseCheck(); });
    // The change must not come before the other thread has entered the pause, or the case would
    // test a check that returns at once and not one that is woken.
    EXPECT_TRUE(testing::WaitUntil([&] { return state() == kModePaused; }));
    c.end();
    t.join();
    EXPECT_EQ(state(), c.after);
  }
}

TEST(MachineStatus, AddressUpdater) {
  testing::ScopedHost scoped;
  auto& fake = scoped.fake;
  StatusStruct s;
  // The result says whether the address stayed the same, so the first call, which finds one,
  // returns false.
  EXPECT_FALSE(s.UpdateIPOnce());  // no outbound address: the first listed one, changed
  EXPECT_EQ(s.CurrentIP(), "192.168.1.9");
  EXPECT_TRUE(s.UpdateIPOnce());  // stable
  {
    // The fake host's own lock guards its settings, since its answers can be asked for from the
    // updater's thread.
    std::lock_guard lk(fake->mu);
    fake->outbound = "10.1.1.1";
  }
  EXPECT_FALSE(s.UpdateIPOnce());
  EXPECT_EQ(s.CurrentIP(), "10.1.1.1");
  // Started once however often asked; stopping returns promptly.
  s.StartUpdater();
  s.StartUpdater();
  ASSERT_TRUE(testing::WaitUntil([&] { return fake->probes.load() >= 4; }));
  auto t0 = std::chrono::steady_clock::now();
  s.StopUpdater();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

TEST(MachineSecurity, Json) {
  SecConfiguration c;
  c.Username = "admin";
  // Comparing the whole text fixes the key order too, and shows that empty strings are written
  // rather than skipped.
  EXPECT_EQ(field::ToJson(c),
            R"({"Username":"admin","Password":"","ViewUsername":"","ViewPassword":"",)"
            R"("OnlineKey":"","WifiType":"","WifiPass":"","WifiSSID":"","OEMLock":""})");
}

}  // namespace
}  // namespace tessivar::machine

namespace tessivar::machine {
namespace {

class MachineFiles : public testing::TempDirTest {};

TEST_F(MachineFiles, ConfigurationLoadAndSave) {
  testing::ScopedHost host;
  const std::string path = file("machine.json");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before Load opens it. Shield and projector share an address on purpose, for the check
  // after Save.
  std::ofstream(path) << R"({"Name":"p","Lang":"de","Theme":2,"ShieldUSBAddress":"/dev/a",)"
                         R"("ProjectorAddress":"/dev/a","UUID":"from-file"})";
  Configuration c;
  c.Load(path);
  EXPECT_EQ(c.Name, "p");
  // The device's own identifier from the host replaces the one in the file.
  EXPECT_EQ(c.UUID, "device-1");
  EXPECT_EQ(TemplateGlobals()["lang"], "de");
  EXPECT_EQ(TemplateGlobals()["theme"], "2");
  // Save takes no path: it writes to the one Load remembered. The clashing projector address is
  // gone afterwards, both in memory and in the file.
  c.Save();
  EXPECT_EQ(c.ProjectorAddress, "");
  Configuration back;
  ASSERT_TRUE(field::FromJson(back, ReadText(path)));
  EXPECT_EQ(back.Name, "p");
  EXPECT_EQ(back.ProjectorAddress, "");
  // A broken file is logged; what was read stays, and the path is still remembered.
  std::ofstream(path, std::ios::trunc) << R"({"Name":"q","Port":"x"})";
  // Name stands before the bad Port in the text, so it has already been stored when the error
  // occurs.
  Configuration d;
  d.Load(path);
  EXPECT_EQ(d.Name, "q");
  EXPECT_EQ(d.FilePath(), path);
}

TEST_F(MachineFiles, StatusLoadStartsUpdaterAndMarksPanic) {
  testing::ScopedHost host;
  host.fake->build = "QRVX";
  const std::string path = file("status.json");
  std::ofstream(path) << R"({"PlateID":4,"PanicRow":2})";
  StatusStruct s;
  ASSERT_TRUE(s.Load(path, "17"));
  EXPECT_EQ(s.PlateID, 4);
  EXPECT_EQ(s.Version, 17);
  {
    // Load has started the updater, which may be writing on its own thread, so these fields are
    // read under the lock.
    std::shared_lock lk(s.mu);
    EXPECT_EQ(s.Build, "QRVX");
    EXPECT_EQ(s.Hostname, "bench");
  }
  ASSERT_TRUE(testing::WaitUntil([&] { return host.fake->probes.load() >= 1; }));
  s.StopUpdater();

  const std::string log = file("printer.log");
  std::ofstream(log) << "ok\nok\npanic: one\nok\npanic: two\n";
  s.MarkPanic(log);
  EXPECT_TRUE(s.Panicked);
  // Rows count from 1 and the last panic wins: the log has them in rows 3 and 5. Since 5 differs
  // from the stored 2, the panic is new.
  EXPECT_EQ(s.PanicRow, 5);
  s.DismissPanic();
  EXPECT_FALSE(s.Panicked);
  s.MarkPanic(log);  // the same line again is not new
  EXPECT_FALSE(s.Panicked);

  s.Save();
  StatusStruct back;
  Status st = back.Load(path, "v2");
  ASSERT_TRUE(st);
  // The row survives Save and Load, so a panic already dismissed is not reported again after a
  // restart.
  EXPECT_EQ(back.PanicRow, 5);
  // A version text that is not a plain number, such as "v2", gives 0 and does not make Load fail.
  EXPECT_EQ(back.Version, 0);
  StatusStruct missing;
  EXPECT_FALSE(missing.Load(file("none.json"), "1"));
}

}  // namespace
}  // namespace tessivar::machine
