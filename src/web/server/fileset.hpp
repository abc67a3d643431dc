// Read-only file sets (the web application built into the program, or a folder on disk in
// development mode) and the file server that answers them under a route's wildcard,
// preferring precompressed variants (".br", then ".gz") that the client accepts.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "web/server/router.hpp"

namespace tessivar::server {

class FileSet {
 public:
  FileSet() = default;
  // Entries by path relative to the set's root ("assets/index.html"), bytes not owned.
  explicit FileSet(std::map<std::string, std::string_view, std::less<>> files) : files_(std::move(files)) {}

  // The entries under a folder, with paths relative to it; fails when the folder is empty.
  Result<FileSet> Sub(std::string_view dir) const;

  enum class Kind { kMissing, kFile, kFolder };
  Kind Stat(std::string_view path) const;
  std::optional<std::string_view> Read(std::string_view path) const;
  size_t Size() const { return files_.size(); }

 private:
  std::map<std::string, std::string_view, std::less<>> files_;
};

// The web application as built into the program from assets/, rooted at "assets".
const FileSet& EmbeddedAssets();

// Whether the Accept-Encoding header accepts the coding ("br", "gzip") with a quality above 0.
bool AcceptsEncoding(std::string_view header, std::string_view coding);
// "/" + path with "." and ".." resolved and empty elements dropped; never above the root.
std::string CleanPath(std::string_view path);

// Serves the set's files for the route's wildcard parameter: a path ending in "/", a folder or
// a missing entry is answered 404 "404 page not found".
Handler FileServer(FileSet files);
// Serves a folder on disk in the same way (development mode).
Handler FolderServer(std::filesystem::path dir);

}  // namespace tessivar::server
