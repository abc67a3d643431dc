/*
 * Tests how printer records are built, merged, stored and fetched. Pure tests cover the sizes, the
 * merge rules and the JSON form; the fixture tests run the list, add, detail and delete calls
 * against a fake printer and compare the answer with the file on disk. That file is the state
 * shared between calls, so the steps inside a test depend on their order.
 */
#include "printers/agent/printer.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <thread>

#include "../fixture.hpp"
#include "records/field/store.hpp"

namespace tessivar::agent {
namespace {

using printertest::FakeHost;
using printertest::PrinterTest;
using namespace std::chrono_literals;

// Leaves the address, sizes and configuration at their defaults. The missing address matters: a
// detail request for such an entry is answered from the store.
Printer Entry(const std::string& uuid, PrinterType type, const std::string& name = "p") {
  Printer p;
  p.UUID = uuid;
  p.Type = type;
  p.Name = name;
  return p;
}

// Without a UUID in the configuration, the name's bytes in hex serve as one: "AB" is 0x41 0x42,
// hence "4142". The width is 2560 pixels × 50 µm = 128 mm and the height 1440 × 50 µm = 72 mm.
TEST(NewPrinter, SizesAndIdentityFromTheConfiguration) {
  machine::Configuration c;
  c.Name = "AB";
  c.ProjectorWidth = 2560;
  c.ProjectorHeight = 1440;
  c.XYRes = 50;  // µm a pixel
  c.LeadscrewPitch = 8;
  c.MotorDegree = 1.8;
  c.MicroStep = 16;
  // A motor of 1.8 degrees takes 200 full steps a turn, or 3200 with 16 microsteps. A turn lifts 8
  // mm, so a step is 2.5 µm and 60000 steps make 150 mm.
  c.ZAxisHeight = 60000;
  Printer p = NewPrinter("10.0.0.5", "8080", c, {}, PrinterType::kDiscovered);
  EXPECT_EQ(p.UUID, "4142");
  ASSERT_TRUE(p.Config);
  EXPECT_EQ(p.Config->UUID, "4142");
  EXPECT_EQ(p.Name, "AB");
  EXPECT_EQ(p.IPAddress, "10.0.0.5");
  EXPECT_EQ(p.Port, "8080");
  EXPECT_DOUBLE_EQ(p.Width, 128);
  EXPECT_DOUBLE_EQ(p.Height, 72);  // YRes 0: the XYRes
  EXPECT_DOUBLE_EQ(p.Depth, 150);  // 2.5 µm a step × 60000 steps
  EXPECT_TRUE(p.Online);
  EXPECT_EQ(p.Type, PrinterType::kDiscovered);

  c.UUID = "given";
  // With its own resolution the height no longer follows XYRes: 1440 × 25 µm = 36 mm.
  c.YRes = 25;
  c.MicroStep = 0;  // a step of infinite length saturates instead of faulting
  p = NewPrinter("a", "1", c, {}, PrinterType::kDetail);
  EXPECT_EQ(p.UUID, "given");
  EXPECT_DOUBLE_EQ(p.Height, 36);
  // The depth is capped at INT32_MAX µm, which is 2147483.647 mm.
  EXPECT_DOUBLE_EQ(p.Depth, double(INT32_MAX) / 1000);
}

// Entries are matched by UUID, and the types then decide whether the stored or the incoming one
// survives. Each case compares names and types in order, so both a wrong winner and a moved entry
// show up.
TEST(Printers, MergeRules) {
  struct Case {
    const char* what;
    bool replaceTypes;
    std::vector<Printer> stored, incoming;
    std::vector<std::pair<std::string, PrinterType>> want;  // (name, type) in order
  };
  const auto K = PrinterType::kKept, D = PrinterType::kDetail, F = PrinterType::kDiscovered,
             R = PrinterType::kRefresh;
  const std::vector<Case> cases = {
      {"a kept entry stays against another type", false, {Entry("u", K, "old")}, {Entry("u", F, "new")},
       {{"old", K}}},
      {"a kept entry is replaced by its own type", false, {Entry("u", K, "old")}, {Entry("u", K, "new")},
       {{"new", K}}},
      {"replace-types replaces a kept entry", true, {Entry("u", K, "old")}, {Entry("u", F, "new")},
       {{"new", F}}},
      {"a refresh keeps the stored type", true, {Entry("u", D, "old")}, {Entry("u", R, "new")},
       {{"new", D}}},
      {"the first entry of a UUID is replaced in place", true,
       {Entry("a", F, "a"), Entry("u", F, "u1"), Entry("u", F, "u2")}, {Entry("u", D, "n")},
       {{"a", F}, {"n", D}, {"u2", F}}},
      {"an unknown UUID is appended", true, {Entry("a", F, "a")}, {Entry("b", F, "b")},
       {{"a", F}, {"b", F}}},
      {"entries without UUID are appended", true, {Entry("", F, "x")}, {Entry("", F, "x")},
       {{"x", F}, {"x", F}}},
  };
  for (const Case& c : cases) {
    Printers list{c.stored};
    // The flag lets an incoming entry of another type replace a kept one. It has no influence on a
    // refresh, which brings new data but never its own type into a stored entry.
    list.add(c.replaceTypes, c.incoming);
    std::vector<std::pair<std::string, PrinterType>> got;
    for (const Printer& p : list.PrintersArray) got.emplace_back(p.Name, p.Type);
    EXPECT_EQ(got, c.want) << c.what;
  }
  // The merge that runs on every list request takes an anonymous entry once.
  Printers list{{Entry("", F, "x")}};
  // The last argument turns on the check for anonymous duplicates: "x" is already there and is
  // skipped, "y" is new, so one entry grows to two. Without it, repeated list requests would
  // append "x" again and again.
  list.add(false, {Entry("", F, "x"), Entry("", F, "y")}, true);
  EXPECT_EQ(list.PrintersArray.size(), 2u);
}

TEST(Printers, FileFormKeysAndEmptyLists) {
  Printers list;
  // An empty list is written as [] and not as null.
  EXPECT_EQ(field::ToJson(list), R"({"printers_array":[]})");
  Printer p = Entry("u", PrinterType::kDetail, "n");
  p.IPAddress = "1.2.3.4";
  p.Port = "80";
  const std::string text = field::ToJson(p);
  // The text is compared as a whole, which fixes the key spelling, the key order and the type's
  // number: kDetail is written as 3. Renumbering the types would change the meaning of files
  // already stored.
  EXPECT_EQ(text,
            R"({"name":"n","ip":"1.2.3.4","port":"80","Width":0,"Height":0,"Depth":0,"UUID":"u","Type":3,)"
            R"("Online":false,"Config":null,"profiles_array":[]})");
  Printer back;
  ASSERT_TRUE(field::FromJson(back, text));
  EXPECT_EQ(back.Type, PrinterType::kDetail);
  // A null configuration reads back as absent, not as an empty record.
  EXPECT_FALSE(back.Config);
}

class PrinterList : public PrinterTest {
 protected:
  // Reads the list from disk, so a test can tell what was saved from what a call merely returned.
  // The file must exist and parse, or the expectation fails.
  Printers Stored() {
    Printers p;
    EXPECT_TRUE(field::LoadFile(WorkFile(kPrintersFile), p));
    return p;
  }
  std::vector<std::string> UUIDs(const Printers& p) {
    std::vector<std::string> u;
    for (const Printer& e : p.PrintersArray) u.push_back(e.UUID);
    return u;
  }
};

// The steps build on each other: the listing stores "uuid-one", the add puts "mine" behind it, and
// the later steps work on those two entries.
TEST_F(PrinterList, AddListDetailDelete) {
  FakeHost host;
  UseHosts({host.Host()});
  // List: the discovered printer is fetched and stored.
  Printers list = agent::PrinterList();
  ASSERT_EQ(list.PrintersArray.size(), 1u);
  const Printer& p = list.PrintersArray[0];
  EXPECT_EQ(p.Name, "Obrelux One");
  EXPECT_EQ(p.IPAddress, "127.0.0.1");
  EXPECT_EQ(p.Port, std::to_string(host.Port()));
  EXPECT_EQ(p.Type, PrinterType::kDiscovered);
  ASSERT_EQ(p.ProfilesArray.size(), 1u);
  EXPECT_EQ(p.ProfilesArray[0].Title, "Grey");
  EXPECT_DOUBLE_EQ(p.Width, 32);
  // The listing itself writes the file; no add is needed for a discovered printer to be
  // remembered.
  EXPECT_EQ(UUIDs(Stored()), std::vector<std::string>{"uuid-one"});
  // The file is tab-indented JSON.
  EXPECT_NE(Read(WorkFile(kPrintersFile)).find("\n\t\"printers_array\""), std::string::npos);

  // Add: a printer the web application sends.
  Printer mine = Entry("mine", PrinterType::kKept, "Mine");
  list = PrinterAdd(mine).value();
  // An unknown UUID goes to the end, and the returned list is the merged whole, not just the new
  // entry.
  EXPECT_EQ(UUIDs(list), (std::vector<std::string>{"uuid-one", "mine"}));
  EXPECT_EQ(UUIDs(Stored()), UUIDs(list));

  // Detail of the discovered printer, asked with type 3: fetched twice, stored with type 3.
  auto [d, st] = PrinterDetails("uuid-one", host.Host(), PrinterType::kDetail);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ(d.Type, PrinterType::kDetail);
  EXPECT_TRUE(d.Online);
  // The detail type overwrites the discovered one in place, so the entry is still at index 0.
  EXPECT_EQ(Stored().PrintersArray[0].Type, PrinterType::kDetail);
  // A stored entry without an address is answered as it is, without a request.
  const int before = host.Count("machine");
  // The stored entry decides here: although a reachable host is passed in, it is not asked.
  auto [m, mst] = PrinterDetails("mine", host.Host(), PrinterType::kDetail);
  EXPECT_TRUE(mst);
  EXPECT_EQ(m.Name, "Mine");
  EXPECT_EQ(host.Count("machine"), before);

  // Delete.
  list = DeletePrinter("uuid-one").value();
  EXPECT_EQ(UUIDs(list), std::vector<std::string>{"mine"});
  EXPECT_EQ(UUIDs(Stored()), UUIDs(list));
  // Deleting a UUID that is not stored is no failure and returns the list unchanged.
  list = DeletePrinter("unknown").value();
  EXPECT_EQ(UUIDs(list), std::vector<std::string>{"mine"});
}

TEST_F(PrinterList, AddAndDeleteAnswerAFailedWriteAndRecordsOutOfBounds) {
  // The list file cannot be replaced (a folder holds its name, as a full disk would refuse
  // the write): the add is a failure, not the record of a list that was never written.
  std::filesystem::create_directories(WorkFile(kPrintersFile));
  Result<Printers> added = PrinterAdd(Entry("mine", PrinterType::kKept, "Mine"));
  ASSERT_FALSE(added);
  EXPECT_NE(added.error().Message().find("printers.json"), std::string::npos) << added.error().Message();
  // Deleting fails in this state as well, even though no such entry was ever stored.
  EXPECT_FALSE(DeletePrinter("mine"));
  // The folder has to go before the table below, whose accepted case needs to write the file.
  std::filesystem::remove(WorkFile(kPrintersFile));

  struct Case {
    const char* name;
    std::function<void(Printer&)> change;
    const char* text;  // "" when it is stored
    ErrorKind kind = ErrorKind::kUnspecified;
  } cases[] = {
      {"within bounds", [](Printer& p) { p.Width = 192; p.Height = 120; p.Depth = 200; }, ""},
      {"negative width", [](Printer& p) { p.Width = -1; }, "Width out of range", ErrorKind::kBadInput},
      {"huge depth", [](Printer& p) { p.Depth = 1e30; }, "Depth out of range", ErrorKind::kBadInput},
      {"huge height", [](Printer& p) { p.Height = kMaxPrinterSize * 2; }, "Height out of range", ErrorKind::kBadInput},
      {"long name", [](Printer& p) { p.Name.assign(kMaxPrinterText + 1, 'n'); }, "longer than", ErrorKind::kTooLarge},
      {"long address", [](Printer& p) { p.IPAddress.assign(kMaxPrinterText + 1, '1'); }, "longer than",
       ErrorKind::kTooLarge},
  };
  // Counts the accepted cases, so a refused record that still reached the file would break the
  // comparison. The accepted case must stay first, because Stored() expects the file to exist.
  size_t stored = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    // Each case has its own UUID; with a shared one, a wrongly accepted record would replace the
    // stored entry and leave the count as it was.
    Printer p = Entry(std::string("u-") + k.name, PrinterType::kKept, "Name");
    k.change(p);
    Result<Printers> r = PrinterAdd(p);
    if (*k.text == 0) {
      ASSERT_TRUE(r) << r.error().Message();
      ++stored;
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().Message().find(k.text), std::string::npos) << r.error().Message();
      EXPECT_EQ(r.error().Kind(), k.kind);
    }
    EXPECT_EQ(Stored().PrintersArray.size(), stored);
  }
}

// Deleting removes both "u" entries whatever their types, unlike a merge, which touches only the
// first match.
TEST_F(PrinterList, DeleteRemovesEveryEntryOfTheUUID) {
  Printers twice{{Entry("u", PrinterType::kDetail), Entry("v", PrinterType::kDetail),
                  Entry("u", PrinterType::kDiscovered)}};
  std::filesystem::create_directories(WorkFile("db"));
  field::SaveFile(WorkFile(kPrintersFile), twice);
  EXPECT_EQ(UUIDs(DeletePrinter("u").value()), std::vector<std::string>{"v"});
  EXPECT_EQ(UUIDs(Stored()), std::vector<std::string>{"v"});
}

// "k" keeps its stored form because the predefined entry has another type, "r" is replaced by an
// entry of its own type, and the other two are appended.
TEST_F(PrinterList, PredefinedEntriesMergeOnceEach) {
  UseHosts({"127.0.0.1:9"});  // nothing answers there
  Printers stored{{Entry("k", PrinterType::kKept, "stored kept"), Entry("r", PrinterType::kKept, "stored r")}};
  Printers predefined{{Entry("k", PrinterType::kDiscovered, "predefined k"),
                       Entry("r", PrinterType::kKept, "predefined r"), Entry("", PrinterType::kKept, "anon"),
                       Entry("new", PrinterType::kDiscovered, "new")}};
  std::filesystem::create_directories(WorkFile("db"));
  field::SaveFile(WorkFile(kPrintersFile), stored);
  field::SaveFile(WorkFile(kPredefinedFile), predefined);
  // Repeating the request shows that the merge settles: after the third call "anon" is still
  // listed once, although it has no UUID to be matched by.
  for (int call = 0; call < 3; ++call) {
    Printers list = agent::PrinterList();
    std::vector<std::string> names;
    for (const Printer& p : list.PrintersArray) names.push_back(p.Name);
    EXPECT_EQ(names, (std::vector<std::string>{"stored kept", "predefined r", "anon", "new"})) << call;
  }
}

// Neither a truncated list nor text that is no JSON makes the request fail.
TEST_F(PrinterList, BrokenListFilesCountAsEmpty) {
  UseHosts({"127.0.0.1:9"});
  WriteWork(kPrintersFile, "{\"printers_array\": [");
  WriteWork(kPredefinedFile, "not json");
  EXPECT_TRUE(agent::PrinterList().PrintersArray.empty());
  // The request also saves its result, so the damaged text is replaced by an empty list.
  EXPECT_EQ(Read(WorkFile(kPrintersFile)), "{\n\t\"printers_array\": []\n}");
}

// The machine record and the profiles are separate requests. When only the second fails, the
// printer is still stored and returned, together with the error, so a caller must look at both
// parts of the answer.
TEST_F(PrinterList, PrinterWithoutProfilesIsStoredWithTheFailure) {
  FakeHost host;
  FakeHost::Switches s;
  s.profilesStatus = 404;
  s.profilesBody = "[]";  // a valid body under an error status is still a failure
  host.Set(s);
  auto [p, st] = GetPrinter(host.Host(), PrinterType::kDetail);
  EXPECT_FALSE(st);
  EXPECT_NE(st.error().Message().find("status 404"), std::string::npos) << st.error().Message();
  EXPECT_EQ(st.error().Kind(), ErrorKind::kUnavailable);
  EXPECT_EQ(p.Name, "Obrelux One");
  EXPECT_TRUE(p.ProfilesArray.empty());
  ASSERT_EQ(Stored().PrintersArray.size(), 1u);
  EXPECT_TRUE(Stored().PrintersArray[0].ProfilesArray.empty());
  // A list request keeps only printers that answered fully.
  UseHosts({host.Host()});
  EXPECT_TRUE(PrintersDetails({host.Host()}).empty());
}

// A failure of the machine request is different from one of the profiles: nothing is returned and
// not even an empty list file is created.
TEST_F(PrinterList, FaultyPrintersStoreNothing) {
  struct Case {
    const char* what;
    FakeHost::Switches s;
  };
  std::vector<Case> cases;
  cases.push_back({"error status", {}});
  cases.back().s.machineStatus = 500;
  cases.push_back({"not JSON", {}});
  cases.back().s.machineBody = "<html>busy</html>";
  cases.push_back({"JSON of another form", {}});
  cases.back().s.machineBody = "[1,2]";
  // The cases share one work folder, so a file written by any of them would also fail the later
  // ones.
  for (const Case& c : cases) {
    FakeHost host;
    host.Set(c.s);
    auto [p, st] = GetPrinter(host.Host(), PrinterType::kDiscovered);
    EXPECT_FALSE(st) << c.what;
    EXPECT_TRUE(p.Name.empty()) << c.what;
    EXPECT_FALSE(std::filesystem::exists(WorkFile(kPrintersFile))) << c.what;
  }
  // Bad host texts are refused before any request.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:", "127.0.0.1:80/x", "a b:80", "host:99999", "h:8a"}) {
    auto [p, st] = GetPrinter(bad, PrinterType::kDiscovered);
    EXPECT_FALSE(st) << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(WorkFile(kPrintersFile)));
}

TEST_F(PrinterList, UnreachableAndSlowPrinters) {
  FakeHost host;
  const std::string gone = host.Host();
  // This fetch while the printer is up puts "uuid-one" into the store; the rest of the test relies
  // on that entry.
  auto [p0, st0] = GetPrinter(gone, PrinterType::kDetail);
  ASSERT_TRUE(st0);
  host.Stop();
  // A stored printer that no longer answers: shown offline, the file unchanged.
  const std::string file = Read(WorkFile(kPrintersFile));
  auto [d, st] = PrinterDetails("uuid-one", gone, PrinterType::kDetail);
  // The failed fetch is not reported, because the stored entry can stand in for the answer.
  EXPECT_TRUE(st);
  EXPECT_FALSE(d.Online);
  EXPECT_EQ(Read(WorkFile(kPrintersFile)), file);
  // Offline is a property of this answer only; the saved entry keeps the flag from its last
  // successful fetch.
  EXPECT_TRUE(Stored().PrintersArray[0].Online);
  // An unknown UUID at an address that refuses: the fetch's failure.
  auto [u, ust] = PrinterDetails("other", gone, PrinterType::kDetail);
  EXPECT_FALSE(ust);

  // A printer that accepts the request and never answers runs into the fetch time-out.
  FakeHost slow;
  FakeHost::Switches s;
  s.slowMachine = true;
  slow.Set(s);
  // Shortened so that the silent printer costs the test a fifth of a second.
  settings.FetchTimeout = 200ms;
  Apply();
  auto [sp, sst] = GetPrinter(slow.Host(), PrinterType::kDetail);
  EXPECT_FALSE(sst);
  // Lets the held request finish now that the client has given up on it.
  slow.Release();
  // Only the printer fetched at the start is stored; the one that timed out left nothing.
  EXPECT_EQ(Stored().PrintersArray.size(), 1u);
}

// An add reads the list, merges and writes it back. If two adds overlapped in that sequence, the
// later write would drop the other's entry and fewer than eight would remain.
TEST_F(PrinterList, ConcurrentChangesAllLand) {
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([i] { (void)PrinterAdd(Entry("u" + std::to_string(i), PrinterType::kKept)).value(); });
  // All threads must have finished before the file is read.
  for (auto& t : ts) t.join();
  EXPECT_EQ(Stored().PrintersArray.size(), 8u);
}

}  // namespace
}  // namespace tessivar::agent
