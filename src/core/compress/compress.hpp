// Zip archives and raw DEFLATE in the shapes the program needs:
// - Storage: an archive on disk that many tasks fill at once, one member at a time (the
//   slice archive). Members carry a name and DEFLATE data only (level 5, zero date fields, no
//   extra fields).
// - ZipFoldersOnFly / FolderAsReader: a zip of folders produced into a pipe while the reader
//   reads, in bounded memory (one 64 KiB hand-over buffer, one 64 KiB copy buffer, the
//   DEFLATE state; under 1 MiB). Each hand-over to the reader is a thread wake-up, so the
//   buffer is 64 KiB rather than a few KiB. Members are DEFLATE level 1 (fastest). Failures,
//   including one while finishing the archive, reach the reader as read errors.
// - Deflate / Inflate: raw DEFLATE of a byte block (the mesh pack form).
// - ContainsFile: whether a zip on disk has a member of exactly that name.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/os/os.hpp"
#include "core/base/task.hpp"
#include "core/gob/gob.hpp"

namespace tessivar::compress {

class ZipWriter;

class Storage {
 public:
  ~Storage();
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  // The archive file's path (the generated name when NewStorage was given none).
  const std::string& Path() const { return path_; }

  // One deflated member with the content. Safe to call from many tasks at once.
  Status AddStringFile(std::string_view name, std::string_view content);
  // The whole file at the path as one member; on a read error nothing is added.
  Status AddFile(std::string_view name, const std::string& path);
  // The value as compact JSON ("<", ">", "&" escaped) and one line feed. A value that JSON
  // cannot hold (NaN, infinity) is an error and nothing is added.
  Status AddJSON(std::string_view name, const json::Json& value);
  Status AddJSON(std::string_view name, const json::OrderedJson& value);
  Status AddJSON(std::string_view name, const std::function<void(json::Writer&)>& write);
  // The value in the self-describing binary record encoding (type description, then value).
  Status AddStruct(std::string_view name, const gob::Struct& value);
  Status AddStruct(std::string_view name, const std::vector<float>& value);
  // Writes the central directory and closes the file; the first error is returned. Call
  // once, after the last member.
  Status Close();

 private:
  friend Result<std::unique_ptr<Storage>> NewStorage(const std::string& path);
  Storage(os::File file, std::string path);
  std::mutex mu_;
  os::File file_;
  std::string path_;
  std::unique_ptr<ZipWriter> zip_;
  bool closed_ = false;
};

// Creates or truncates the file (mode 0666 before the umask); an empty path makes a new
// file named "export" and digits in the temporary folder.
Result<std::unique_ptr<Storage>> NewStorage(const std::string& path);

// A zip of the sources, produced by a writer task as the reader reads. With one source every
// file of its tree is a member under its bare name and no folder entries are written; with
// several, a folder source's entries are named "<folder>/<relative path>" and folders get
// entries of their own. Entries whose extension is ".zip" or ".obrelux" are skipped (a skipped
// folder is still walked). A missing source or any read error ends the stream with that error.
// The reader must read to the end or close; either ends the writer task.
// Links below a source: kFollowFiles archives a link to a file as that file (links to folders
// are never followed); kSkip leaves every link out, for folders whose content may come from
// elsewhere and must not reach outside them.
enum class Links { kFollowFiles, kSkip };
std::unique_ptr<Pipe::Reader> ZipFoldersOnFly(std::vector<std::string> sources,
                                              Links links = Links::kFollowFiles);
std::unique_ptr<Pipe::Reader> FolderAsReader(const std::string& folder,
                                             Links links = Links::kFollowFiles);

// Raw DEFLATE at a level from -2 (Huffman only), -1 (default), 0 (stored) to 9 (best).
Result<std::string> Deflate(std::string_view data, int level);
// Decodes a raw DEFLATE stream; corrupt or truncated data is an error.
Result<std::string> Inflate(std::string_view data);

bool ContainsFile(const std::string& zipPath, const std::string& name);

}  // namespace tessivar::compress
