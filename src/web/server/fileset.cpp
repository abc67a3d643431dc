/*
 * Answers file requests from an in-memory set or from a folder on disk. Both handlers take the
 * route's wildcard, turn it into a clean relative name, check that it names a file and leave the
 * reply to the context. The set is a sorted map from path to bytes, and folders exist only as
 * prefixes of its keys. The set holds views, so the bytes must outlive it, its subsets and the
 * handlers built from them.
 */
#include "web/server/fileset.hpp"

#include <fstream>
#include <sstream>
#include <vector>

#include "core/base/ascii.hpp"
#include "core/os/os.hpp"
#include "web/server/context.hpp"

namespace tessivar::server {

// Keys with a common prefix are neighbours in the sorted map, so the walk starts at lower_bound
// and ends at the first key without it. The added slash keeps "assets" from matching
// "assets2/a.js"; "assets/js/a.js" becomes "js/a.js". An empty dir selects the whole set.
Result<FileSet> FileSet::Sub(std::string_view dir) const {
  std::string prefix(dir);
  if (!prefix.empty() && prefix.back() != '/') prefix += '/';
  std::map<std::string, std::string_view, std::less<>> sub;
  for (auto it = files_.lower_bound(prefix); it != files_.end() && it->first.rfind(prefix, 0) == 0; ++it)
    sub.emplace(it->first.substr(prefix.size()), it->second);
  if (sub.empty()) return Fail(ErrorKind::kNotFound, "sub " + std::string(dir) + ": no such folder in the file set");
  return FileSet(std::move(sub));
}

// The empty path is the root, a folder as soon as the set has an entry. An exact key wins over a
// prefix, so a path that is both counts as a file.
FileSet::Kind FileSet::Stat(std::string_view path) const {
  if (path.empty()) return files_.empty() ? Kind::kMissing : Kind::kFolder;
  if (files_.find(path) != files_.end()) return Kind::kFile;
  const std::string prefix = std::string(path) + "/";
  auto it = files_.lower_bound(prefix);
  if (it != files_.end() && it->first.rfind(prefix, 0) == 0) return Kind::kFolder;
  return Kind::kMissing;
}

std::optional<std::string_view> FileSet::Read(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

bool AcceptsEncoding(std::string_view header, std::string_view coding) {
  auto trim = [](std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
  };
  while (!header.empty()) {
    const size_t comma = header.find(',');
    std::string_view item = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    const size_t semi = item.find(';');
    const std::string_view name = trim(item.substr(0, semi));
    // A coding without a q parameter counts as fully accepted. In "gzip;q=0, br" gzip is declined
    // and br accepted; a q that is no number reads as 0 and declines too.
    double q = 1;
    if (semi != std::string_view::npos) {
      std::string_view param = trim(item.substr(semi + 1));
      if (param.size() >= 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
        q = std::strtod(std::string(param.substr(2)).c_str(), nullptr);
      }
    }
    if ((EqualsIgnoringCase(name, coding) || name == "*") && q > 0) return true;
  }
  return false;
}

// Works as a stack of elements: "a/./b//../c" pushes a and b, pops b at "..", pushes c and gives
// "/a/c". A ".." on an empty stack is dropped, so "../x" gives "/x".
std::string CleanPath(std::string_view path) {
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    const size_t slash = path.find('/');
    const std::string_view p = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    if (p.empty() || p == ".") continue;
    if (p == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back(p);
  }
  std::string out;
  for (auto p : parts) {
    out += '/';
    out += p;
  }
  return out.empty() ? "/" : out;
}

namespace {
Status notFound(Context& c) { return c.Blob(404, "text/plain; charset=utf-8", "404 page not found\n"); }

// The reader captures the view, not a copy, so data must outlive the source. An offset past the
// end makes substr throw, while a length past the end is cut.
ContentSource memorySource(std::string_view data) {
  ContentSource src;
  src.size = data.size();
  src.read = [data](uint64_t off, uint64_t n) -> Result<std::string> {
    return std::string(data.substr(size_t(off), size_t(n)));
  };
  return src;
}
}  // namespace

Handler FileServer(FileSet files) {
  return [files = std::move(files)](Context& c) -> Status {
    const std::string rest = c.Param("*");
    if (rest.empty() || rest.back() == '/') return notFound(c);
    const std::string name = CleanPath(rest).substr(1);
    if (files.Stat(name) != FileSet::Kind::kFile) return notFound(c);
    const std::string& accept = c.AcceptEncoding();
    // The order here decides, not the client's quality values: "gzip, br;q=0.1" still gets the
    // ".br" variant. A variant is looked up only after the plain file was found, and the reply
    // goes out under the plain name.
    for (const auto& [coding, suffix] : {std::pair<std::string_view, std::string_view>{"br", ".br"},
                                         {"gzip", ".gz"}}) {
      if (!AcceptsEncoding(accept, coding)) continue;
      if (auto pre = files.Read(name + std::string(suffix))) {
        c.SetHeader("Content-Encoding", coding);
        c.SetHeader("Vary", "Accept-Encoding");
        return c.Content(name, memorySource(*pre));
      }
    }
    return c.Content(name, memorySource(*files.Read(name)));
  };
}

Handler FolderServer(std::filesystem::path dir) {
  return [dir = std::move(dir)](Context& c) -> Status {
    const std::string rest = c.Param("*");
    if (rest.empty() || rest.back() == '/') return notFound(c);
    // The leading slash has to go before the join: on POSIX an absolute right-hand path replaces
    // dir instead of extending it.
    const std::filesystem::path p = dir / CleanPath(rest).substr(1);
    const auto st = os::Stat(p.string());
    if (!st || st->kind != os::Kind::kFile) return notFound(c);
    return c.File(p);
  };
}

}  // namespace tessivar::server
