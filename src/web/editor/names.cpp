#include "web/editor/names.hpp"

#include "web/setup/tempfiles.hpp"

namespace tessivar::editor {

namespace fs = std::filesystem;

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

namespace {
bool beginsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Whether p lies strictly inside dir (both canonical).
bool inside(const fs::path& dir, const fs::path& p) {
  auto d = dir.begin(), e = p.begin();
  for (; d != dir.end(); ++d, ++e)
    if (e == p.end() || *d != *e) return false;
  return e != p.end();
}
}  // namespace

bool IsJobFolderIn(const fs::path& tempDir, const fs::path& given) {
  if (!given.is_absolute()) return false;
  fs::path p = given.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // a trailing separator
  if (!beginsWith(p.filename().string(), kJobFolderPrefix)) return false;
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(p, ec))) return false;
  const fs::path parent = fs::canonical(p.parent_path(), ec);
  if (ec) return false;
  const fs::path temp = fs::canonical(tempDir, ec);
  return !ec && parent == temp;
}

bool IsJobFolder(const fs::path& p) { return IsJobFolderIn(setup::TempDir(), p); }

bool IsServedFileIn(const fs::path& tempDir, const fs::path& storage, const fs::path& given) {
  std::error_code ec;
  const fs::path p = fs::canonical(given, ec);
  if (ec) return false;
  if (const fs::path s = fs::canonical(storage, ec); !ec && inside(s, p)) return true;
  const fs::path temp = fs::canonical(tempDir, ec);
  if (ec || !inside(temp, p)) return false;
  // The first element below the temporary folder must be one of the system's job folders.
  const fs::path rel = p.lexically_relative(temp);
  if (rel.empty() || std::distance(rel.begin(), rel.end()) < 2) return false;
  return beginsWith(rel.begin()->string(), kJobFolderPrefix);
}

bool IsServedFile(const fs::path& p) { return IsServedFileIn(setup::TempDir(), kStorageFolder, p); }

}  // namespace tessivar::editor
