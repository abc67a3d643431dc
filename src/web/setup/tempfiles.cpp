#include "web/setup/tempfiles.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <vector>

namespace tessivar::setup {

namespace fs = std::filesystem;

namespace {
bool matches(const std::string& name, std::span<const std::string_view> prefixes) {
  for (std::string_view prefix : prefixes)
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

Status walk(const fs::path& dir, std::span<const std::string_view> prefixes) {
  std::error_code ec;
  std::vector<fs::path> names;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) names.push_back(it->path());
  if (ec) return Fail(Error("cannot list " + dir.string() + ": " + ec.message()));
  std::sort(names.begin(), names.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  for (const fs::path& p : names) {
    const fs::file_status st = fs::symlink_status(p, ec);
    if (ec) return Fail(Error("cannot examine " + p.string() + ": " + ec.message()));
    const std::string name = p.filename().string();
    if (matches(name, prefixes)) {
      // remove_all takes a link itself, never what it points to, and does not follow links
      // inside the folder.
      fs::remove_all(p, ec);
      if (ec) return Fail(Error("cannot remove " + p.string() + ": " + ec.message()));
    } else if (fs::is_directory(st)) {
      TESSIVAR_TRY(walk(p, prefixes));
    }
  }
  return Ok();
}
}  // namespace

Status RemoveTempFilesIn(const fs::path& root, std::span<const std::string_view> prefixes) {
  std::vector<std::string_view> ps;
  for (std::string_view p : prefixes) ps.push_back(p.empty() ? std::string_view("zuvo-") : p);
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(root, ec)) && !fs::is_directory(fs::status(root, ec)))
    return Fail(Error("cannot examine " + root.string()));
  return walk(root, ps);
}

Status RemoveTempFilesIn(const fs::path& root, std::string_view prefix) {
  return RemoveTempFilesIn(root, std::span<const std::string_view>(&prefix, 1));
}

void RemoveTempFiles(std::span<const std::string_view> prefixes) { (void)RemoveTempFilesIn(TempDir(), prefixes); }

void RemoveTempFiles(std::string_view prefix) { (void)RemoveTempFilesIn(TempDir(), prefix); }

}  // namespace tessivar::setup
