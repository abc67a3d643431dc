/*
 * Fetches the version file and keeps its result in one mutex-guarded record. VersionUpdateDetails
 * does its network work first and then stores the outcome; Version hands out copies of it.
 * BackgroundTasks gives the task group on which such slow work can run.
 */
#include "web/app/upgrade.hpp"

#include <algorithm>
#include <cctype>

#include "core/base/ascii.hpp"
#include "core/mlog/mlog.hpp"
#include "records/network/network.hpp"
#include "web/app/site.hpp"

namespace tessivar::app {

namespace {
std::mutex versionMu;
VersionStruct& record() {
  static VersionStruct v;
  return v;
}

// The version file's members by name without regard to letter case; other members and values
// of another type are left out.
Result<VersionStruct> decode(const json::Json& j) {
  if (!j.is_object()) return Fail("version file is not a JSON object");
  VersionStruct v;
  for (auto it = j.begin(); it != j.end(); ++it) {
    const std::string k = LowerAscii(it.key());
    const json::Json& x = it.value();
    // For example, "Stable": 12 sets Stable to 12, "beta": null leaves Beta at 0, "beta": "12"
    // fails the whole decode, and a checksum that is not a string is ignored.
    if (k == "stable" && x.is_number_integer()) v.Stable = x.get<int64_t>();
    else if (k == "beta" && x.is_number_integer()) v.Beta = x.get<int64_t>();
    else if (k == "checksum" && x.is_string()) v.Checksum = x.get<std::string>();
    else if ((k == "stable" || k == "beta") && !x.is_null()) return Fail("version file: " + it.key() + " is not an integer");
  }
  return v;
}
}  // namespace

VersionStruct Version() {
  std::lock_guard lk(versionMu);
  return record();
}

void VersionUpdateDetails(int64_t current) {
  const Site site = MakersSite();
  if (!network::IsOnlineAt(site.OnlineProbe)) return;
  VersionStruct fetched;
  json::Json j;
  Status got = network::GetJSON(site.Base + "download/version.json", j);
  if (got) {
    Result<VersionStruct> v = decode(j);
    // fetched is filled only by a complete decode, so a failure part way leaves no half-read
    // values to store.
    if (v) fetched = *v;
    else got = Status(v.error());
  }
  if (!got) mlog::Add("Upgrade", mlog::kWarning, "Network issue, cannot get latest version information.", got);
  // Taken only after the download, so callers of Version do not wait for the network.
  std::lock_guard lk(versionMu);
  VersionStruct& r = record();
  r.Stable = fetched.Stable;
  r.Beta = fetched.Beta;
  r.Checksum = fetched.Checksum;
  r.Current = current;
}

TaskGroup& BackgroundTasks() {
  static TaskGroup* g = new TaskGroup();  // joined by the entry point, never destroyed
  return *g;
}

}  // namespace tessivar::app
