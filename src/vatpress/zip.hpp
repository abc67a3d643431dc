// Zip archives of the printer files, written with the project's streaming zip writer onto an
// Output: every member Deflate, no modification time (the date fields zero), zip64 when sizes
// need it. The destructor finishes an unfinished archive (its failure dropped), so an archive
// gets its central directory on every way out of a writer; call Finish to learn its result.
//
// AddLayerMembers writes one member a layer in ascending layer order although the layers are
// made in parallel: each layer task builds its member's bytes and deflates them, and a reorder
// window hands the finished members to the archive in order, so the archive does not depend on
// timing and only a few layers are held at once.
//
// ZipIn reads an archive for the format readers: members indexed by name (of two members with
// one name the later counts), each read whole with a cap on its inflated size.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <string_view>

#include "core/base/error.hpp"
#include "core/compress/zip_writer.hpp"
#include "records/unzip/unzip.hpp"
#include "vatpress/io.hpp"
#include "vatpress/layers.hpp"

namespace tessivar::vatpress {

// DEFLATE level of members: 1, the vectorised deflater (layer PNGs hardly shrink further).
inline constexpr int kZipLevel = 1;

class ZipOut {
 public:
  explicit ZipOut(Output& out, int level = kZipLevel);
  ~ZipOut();
  ZipOut(const ZipOut&) = delete;
  ZipOut& operator=(const ZipOut&) = delete;

  // One whole member.
  Status Add(std::string_view name, std::string_view data);
  // One member deflated ahead of time (compress::DeflateForZip at this archive's level).
  Status AddDeflated(std::string_view name, const compress::DeflatedData& d);
  // A member written in pieces: Begin, then Write as often as needed; the next Begin, Add or
  // Finish ends it.
  Status Begin(std::string_view name);
  Status Write(std::string_view data);
  // Writes the central directory and passes everything on to the output. Once only; later
  // calls return the first result.
  Status Finish();
  int Level() const { return level_; }

 private:
  compress::ZipMember member(std::string_view name) const;
  int level_;
  std::unique_ptr<compress::ZipWriter> zip_;
  bool finished_ = false;
  Status finish_;
};

struct LayerMember {
  std::string Name;
  std::string Data;
};

// make(i) gives layer i's member; the members are added in layer order. The failure of the
// lowest layer (making or adding it) is returned; no member above a failed layer is added.
Status AddLayerMembers(ZipOut& zip, int64_t layers,
                       const std::function<Result<LayerMember>(int64_t)>& make, RunOptions opt = {});

// The largest member a reader inflates into memory.
inline constexpr uint64_t kMaxMemberBytes = uint64_t(1) << 30;

class ZipIn {
 public:
  // Reads the whole input (size bytes) and opens it as a zip archive.
  static Result<ZipIn> Open(const Input& in, int64_t size);
  // Bytes in memory (tests, fuzzing).
  static Result<ZipIn> FromBytes(std::string data);

  bool Has(const std::string& name) const { return byName_.count(name) > 0; }
  // The member's bytes; a missing member is "<name>: Missing from archive".
  Result<std::string> Read(const std::string& name, uint64_t limit = kMaxMemberBytes) const;
  // Member names in archive order.
  std::vector<std::string> Names() const;

 private:
  ZipIn() = default;
  std::shared_ptr<const std::string> data_;  // what the archive reads from
  std::shared_ptr<unzip::Archive> zip_;
  std::map<std::string, size_t> byName_;  // index into the archive's members
};

}  // namespace tessivar::vatpress
