/*
 * Decides whether a name, folder or file given by a client may be used. Bare names are judged by
 * their text alone, without touching the disk. Folders and files must also exist as the right
 * kind, and are then matched against the temporary folder, the job-folder registry or the file
 * store. A file system error counts as a refusal.
 */
#include "web/editor/names.hpp"

#include <cctype>
#include <optional>
#include <string>

#include "records/jobfolder/jobfolder.hpp"
#include "web/setup/tempfiles.hpp"

namespace tessivar::editor {

namespace fs = std::filesystem;

bool IsPlainName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // character.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
#ifdef _WIN32
  if (!IsPlainWindowsName(name)) return false;
#endif
  return true;
}

bool IsPlainWindowsName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The cast to unsigned matters where char is signed: bytes of UTF-8 letters would be negative
  // and count as control characters.
  for (char ch : name)
    if (static_cast<unsigned char>(ch) < 32 || std::string_view("/\\:<>\"|?*").find(ch) != std::string_view::npos)
      return false;
  // Windows drops trailing dots and blanks, so "a.png." would open "a.png".
  if (name.back() == '.' || name.back() == ' ') return false;
  // Device names stay devices whatever extension follows ("nul.png").
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  // By now "nul .png" has been cut to "nul"; in capitals it matches the device list.
  for (char& ch : stem) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  for (const char* dev : {"CON", "PRN", "AUX", "NUL"})
    if (stem == dev) return false;
  if (stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '1' && stem[3] <= '9')
    return false;
  return true;
}

namespace {
bool beginsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// The folder a client names, normalised (a trailing separator dropped), when it is absolute,
// has the job-folder prefix and is itself a folder (not a link to one).
std::optional<fs::path> jobFolderNamed(const fs::path& given) {
  if (!given.is_absolute()) return std::nullopt;
  fs::path p = given.lexically_normal();
  if (!p.has_filename()) p = p.parent_path();  // a trailing separator
  if (!beginsWith(p.filename().string(), kJobFolderPrefix)) return std::nullopt;
  std::error_code ec;
  // symlink_status looks at the link itself, where status would follow it and accept a link to a
  // folder.
  if (!fs::is_directory(fs::symlink_status(p, ec))) return std::nullopt;
  return p;
}
}  // namespace

bool IsJobFolderIn(const fs::path& tempDir, const fs::path& given) {
  const std::optional<fs::path> p = jobFolderNamed(given);
  if (!p) return false;
  std::error_code ec;
  // Both sides are resolved, so a temporary folder that is itself reached through a link still
  // matches. The comparison is for equality, so a folder nested deeper is refused.
  const fs::path parent = fs::canonical(p->parent_path(), ec);
  if (ec) return false;
  const fs::path temp = fs::canonical(tempDir, ec);
  return !ec && parent == temp;
}

bool IsJobFolder(const fs::path& given) {
  const std::optional<fs::path> p = jobFolderNamed(given);
  return p && jobfolder::Registered(*p);
}

std::optional<fs::path> ServedFileIn(const fs::path& storage, const fs::path& given) {
  if (given.empty()) return std::nullopt;
  std::error_code ec;
  const fs::path p = fs::canonical(given, ec);
  if (ec || !fs::is_regular_file(fs::status(p, ec))) return std::nullopt;
  // A storage folder that cannot be resolved just skips this test; the job folders are still
  // tried.
  if (const fs::path s = fs::canonical(storage, ec); !ec && jobfolder::Inside(s, p)) return p;
  if (jobfolder::Contains(p)) return p;
  return std::nullopt;
}

std::optional<fs::path> ServedFile(const fs::path& p) { return ServedFileIn(kStorageFolder, p); }

}  // namespace tessivar::editor
