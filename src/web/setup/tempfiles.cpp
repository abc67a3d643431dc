#include "web/setup/tempfiles.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/os/os.hpp"
#include "web/setup/instance.hpp"

namespace tessivar::setup {

namespace fs = std::filesystem;

namespace {

bool startsWith(std::string_view name, std::string_view prefix) { return name.compare(0, prefix.size(), prefix) == 0; }

bool matches(const std::string& name, std::span<const std::string_view> prefixes,
             std::span<const std::string_view> names) {
  for (std::string_view prefix : prefixes)
    if (startsWith(name, prefix.empty() ? std::string_view("zuvo-") : prefix)) return true;
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The process id in a mark's or a temporary sibling's name: the digits of text up to stop.
std::optional<int> pidIn(std::string_view text, char stop) {
  const size_t end = text.find(stop);
  if (end == 0 || end == std::string_view::npos) return std::nullopt;
  int pid = 0;
  const auto [p, ec] = std::from_chars(text.data(), text.data() + end, pid);
  if (ec != std::errc() || p != text.data() + end || pid <= 0) return std::nullopt;
  return pid;
}

std::mutex marksMu;
std::map<fs::path, HeldFile>& marks() {
  static auto* m = new std::map<fs::path, HeldFile>();  // held until the process ends
  return *m;
}

}  // namespace

Status HoldInstanceMark(const fs::path& root) {
  std::lock_guard lk(marksMu);
  if (marks().count(root)) return Ok();
  std::random_device rd;
  Status last;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const fs::path p =
        root / (std::string(kInstancePrefix) + std::to_string(os::ProcessId()) + "-" + std::to_string(rd() % 1000000000u));
    Result<HeldFile> h = CreateHeld(p);
    if (h) {
      marks().emplace(root, std::move(*h));
      return Ok();
    }
    last = Fail(h.error());
  }
  return last;
}

Status RemoveTempFilesIn(const fs::path& root, std::span<const std::string_view> prefixes,
                         std::span<const std::string_view> names) {
  std::error_code ec;
  if (!fs::is_directory(fs::status(root, ec))) return Fail(Error("cannot examine " + root.string()));
  std::vector<std::string> entries;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path().filename().string());
  if (ec) return Fail(Error("cannot list " + root.string() + ": " + ec.message()));
  std::sort(entries.begin(), entries.end());

  // The running instances: the earliest mark that a process holds. Whatever came to be after
  // it may be a running instance's.
  std::optional<int64_t> earliest;
  for (const std::string& name : entries) {
    if (!startsWith(name, kInstancePrefix)) continue;
    const fs::path p = root / name;
    if (IsHeld(p)) {
      if (const auto born = BornAt(p); born && (!earliest || *born < *earliest)) earliest = born;
      continue;
    }
    // A mark is made a moment before it is locked: only one whose process is gone is stale.
    const auto pid = pidIn(std::string_view(name).substr(kInstancePrefix.size()), '-');
    if (pid && ProcessRuns(*pid)) continue;
    fs::remove(p, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return Fail(Error("cannot remove " + p.string() + ": " + ec.message()));
  }

  for (const std::string& name : entries) {
    if (!matches(name, prefixes, names)) continue;
    const fs::path p = root / name;
    const std::optional<int64_t> born = BornAt(p);
    if (!born) {
      if (!fs::exists(fs::symlink_status(p, ec))) continue;  // another instance took it first
      return Fail(Error("cannot examine " + p.string()));
    }
    if (earliest && *born >= *earliest) continue;
    // remove_all takes a link itself, never what it points to, and does not follow links
    // inside the folder.
    fs::remove_all(p, ec);
    if (ec) return Fail(Error("cannot remove " + p.string() + ": " + ec.message()));
  }
  return Ok();
}

Status RemoveTempFilesIn(const fs::path& root, std::string_view prefix) {
  return RemoveTempFilesIn(root, std::span<const std::string_view>(&prefix, 1));
}

void RemoveTempFiles(std::span<const std::string_view> prefixes, std::span<const std::string_view> names) {
  const fs::path root = TempDir();
  (void)HoldInstanceMark(root);
  (void)RemoveTempFilesIn(root, prefixes, names);
}

void RemoveTempFiles(std::string_view prefix) { RemoveTempFiles(std::span<const std::string_view>(&prefix, 1)); }

Status RemoveStaleWrites(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) return Ok();
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // "." NAME ".tmp" PID "_" N, as the atomic writer names its sibling.
    if (name.size() < 2 || name[0] != '.') continue;
    const size_t tmp = name.rfind(".tmp");
    if (tmp == std::string::npos || tmp < 2) continue;
    const std::string_view tail = std::string_view(name).substr(tmp + 4);
    const auto pid = pidIn(tail, '_');
    const size_t under = tail.find('_');
    if (!pid || under + 1 >= tail.size() ||
        !std::all_of(tail.begin() + long(under) + 1, tail.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const fs::file_status st = it->symlink_status(ec);
    if (ec) return Fail(Error("cannot examine " + it->path().string() + ": " + ec.message()));
    if (!fs::is_regular_file(st) && !fs::is_symlink(st)) continue;
    if (ProcessRuns(*pid)) continue;  // a write that may still be under way
    std::error_code rm;
    fs::remove(it->path(), rm);
    if (rm && rm != std::errc::no_such_file_or_directory)
      return Fail(Error("cannot remove " + it->path().string() + ": " + rm.message()));
  }
  if (ec) return Fail(Error("cannot list " + folder.string() + ": " + ec.message()));
  return Ok();
}

}  // namespace tessivar::setup
