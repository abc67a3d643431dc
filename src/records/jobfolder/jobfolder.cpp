#include "records/jobfolder/jobfolder.hpp"

#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>

#include "core/os/os.hpp"

namespace tessivar::jobfolder {

namespace fs = std::filesystem;

namespace {
struct Folders {
  std::shared_mutex mu;
  std::set<fs::path> paths;
};
Folders& folders() {
  static Folders* f = new Folders();  // read by request tasks until the process ends
  return *f;
}

}  // namespace

Result<std::string> MakeTemporary() {
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  const std::string pattern = (tmp / "zuvo-slicerXXXXXX").string();
  auto made = os::MakeTempFolder(pattern);
  if (!made) return Error::Wrap("failed to create temporary directory: ", os::Named("mkdtemp " + pattern + ": ", made.error()));
  // Only folders made here are job folders that the routes accept from the client.
  Register(*made);
  return made;
}

bool Inside(const fs::path& dir, const fs::path& p) {
  auto d = dir.begin(), e = p.begin();
  for (; d != dir.end(); ++d, ++e)
    if (e == p.end() || *d != *e) return false;
  return e != p.end();
}

void Register(const fs::path& folder) {
  std::error_code ec;
  const fs::path c = fs::canonical(folder, ec);
  if (ec) return;
  Folders& f = folders();
  std::unique_lock lk(f.mu);
  f.paths.insert(c);
}

void Forget(const fs::path& folder) {
  std::error_code ec;
  fs::path c = fs::weakly_canonical(folder, ec);
  if (ec) c = folder.lexically_normal();
  Folders& f = folders();
  std::unique_lock lk(f.mu);
  f.paths.erase(c);
}

bool Registered(const fs::path& folder) {
  std::error_code ec;
  const fs::path c = fs::canonical(folder, ec);
  if (ec) return false;
  Folders& f = folders();
  std::shared_lock lk(f.mu);
  return f.paths.count(c) != 0;
}

bool Contains(const fs::path& canonical) {
  Folders& f = folders();
  std::shared_lock lk(f.mu);
  for (const fs::path& dir : f.paths)
    if (Inside(dir, canonical)) return true;
  return false;
}

}  // namespace tessivar::jobfolder
