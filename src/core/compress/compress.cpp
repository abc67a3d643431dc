/*
 * Builds zip archives through ZipWriter, either into a file or into a pipe, and packs or unpacks
 * raw DEFLATE blocks in memory with zlib. The Add methods of Storage turn their input into one
 * complete string first and end in AddStringFile, which alone takes the lock for writing a member;
 * Close must follow the last of them. A folder stream instead runs SourceAdder inside the
 * producing task, where one ZipWriter and one copy buffer serve the sources in turn. Deflate and
 * Inflate share no state with the archives.
 */
#include "core/compress/compress.hpp"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>

#include "core/base/file.hpp"
#include "core/os/os.hpp"
#include "core/compress/zip_writer.hpp"

namespace tessivar::compress {
namespace {

constexpr int kStorageLevel = 5;
constexpr int kStreamLevel = 1;
constexpr size_t kFileBuffer = 64 * 1024;
constexpr size_t kStreamBuffer = 64 * 1024;  // per hand-over to the reading thread
constexpr size_t kCopyBuffer = 64 * 1024;

std::string tempDir() {
  const char* t = std::getenv("TMPDIR");
  return t && *t ? std::string(t) : std::string("/tmp");
}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; the root "/" is kept as it is rather
// than becoming empty.
std::string baseName(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.rfind('/');
  return slash == std::string::npos || p.size() == 1 ? p : p.substr(slash + 1);
}

// Only the text from the last dot counts, and case matters: "a.zip" is skipped, "a.zip.txt" and
// "a.ZIP" are not.
bool skipped(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return false;
  const std::string_view ext = std::string_view(name).substr(dot);
  return ext == ".zip" || ext == ".obrelux";
}

Result<std::vector<std::string>> listDir(const std::string& path) {
  auto names = os::ListFolder(path);
  if (!names) return names;
  // Sorting makes the member order independent of the order in which the folder is listed.
  std::sort(names->begin(), names->end());
  return names;
}

// Adds one source of a folder stream (see ZipFoldersOnFly).
class SourceAdder {
 public:
  SourceAdder(ZipWriter& zw, std::vector<char>& buf, bool several, Links links)
      : zw_(zw), buf_(buf), several_(several), links_(links) {}

  Status Add(const std::string& source) {
    auto st = os::Stat(source);
    if (!st) return Fail(os::Named("stat " + source + ": ", st.error()));
    // Stays empty for a source that is a file, which therefore keeps its bare name even among
    // several sources.
    baseDir_ = st->kind == os::Kind::kFolder ? baseName(source) : std::string();
    return walk(source, "", baseName(source), *st);
  }

 private:
  Status walk(const std::string& path, const std::string& rel, const std::string& name,
              const os::Info& st) {
    const bool dir = st.kind == os::Kind::kFolder;
    if (!skipped(name)) {
      ZipMember m;
      m.name = name;
      // For a source "/data/job" holding "a/x.txt", rel is "a/x.txt": with several sources the
      // member is "job/a/x.txt", with one it is "x.txt". Files of the same name in different
      // folders thus share a member name in the single-source form.
      if (!baseDir_.empty() && several_) m.name = rel.empty() ? baseDir_ : baseDir_ + "/" + rel;
      m.hasTime = true;
      m.mtime = std::time_t(st.mtime);
      m.hasMode = true;
      m.mode = st.mode;
      if (dir) {
        m.name += '/';
        if (several_) TESSIVAR_TRY(zw_.Begin(m));
      } else {
        TESSIVAR_TRY(copyFile(path, m));
      }
    }
    if (!dir) return Ok();
    auto names = listDir(path);
    if (!names) return Fail(names.error());
    for (const std::string& n : *names) {
      const std::string child = path + (path.back() == '/' ? "" : "/") + n;
      auto cst = os::LinkStat(child);
      if (!cst) return Fail(os::Named("lstat " + child + ": ", cst.error()));
      // A link to a file is archived as that file; links to folders are not followed, and
      // pipes, sockets and devices are not archived (reading them could block forever).
      if (cst->kind == os::Kind::kLink) {
        if (links_ == Links::kSkip) continue;
        cst = os::Stat(child);
        // A link whose target cannot be examined is passed over, whereas a failing LinkStat above
        // ends the whole stream.
        if (!cst || cst->kind != os::Kind::kFile) continue;
      } else if (cst->kind != os::Kind::kFile && cst->kind != os::Kind::kFolder) {
        continue;
      }
      TESSIVAR_TRY(walk(child, rel.empty() ? n : rel + "/" + n, n, *cst));
    }
    return Ok();
  }

  Status copyFile(const std::string& path, const ZipMember& m) {
    // Opened before Begin, so a file that cannot be opened does not start a member.
    auto f = os::OpenFile(path, os::Open::kRead);
    if (!f) return Fail(os::Named("open " + path + ": ", f.error()));
    Status s = zw_.Begin(m);
    while (s) {
      auto k = os::Read(f->Fd(), buf_.data(), buf_.size());
      if (!k) {
        s = Fail(os::Named("read " + path + ": ", k.error()));
        break;
      }
      if (*k == 0) break;
      s = zw_.Write(buf_.data(), *k);
    }
    return s;
  }

  ZipWriter& zw_;
  std::vector<char>& buf_;
  bool several_;
  Links links_;
  std::string baseDir_;
};

}  // namespace

Storage::Storage(os::File file, std::string path) : file_(std::move(file)), path_(std::move(path)) {
  // The callback holds this, so a Storage must stay at one address; it cannot be copied and
  // NewStorage hands it out by pointer.
  zip_ = std::make_unique<ZipWriter>(
      [this](const char* d, size_t n) { return WriteAll(file_.Fd(), d, n, path_); }, kStorageLevel,
      kFileBuffer);
}

// Defined here because deleting through the unique_ptr needs the complete ZipWriter type, which
// the header only declares.
Storage::~Storage() = default;

Result<std::unique_ptr<Storage>> NewStorage(const std::string& path) {
  if (!path.empty()) {
    auto f = os::OpenFile(path, os::Open::kReadWrite | os::Open::kCreate | os::Open::kTruncate, 0666);
    if (!f) return Fail(os::Named("open " + path + ": ", f.error()));
    return std::unique_ptr<Storage>(new Storage(std::move(*f), path));
  }
  std::random_device rd;
  std::mt19937 rng(rd());
  const std::string dir = tempDir();
  for (int attempt = 0; attempt < 10000; ++attempt) {
    const std::string p = dir + "/export" + std::to_string(rng());
    // Exclusive creation tests for the name and takes it in one step, so two processes cannot end
    // up with the same file. Only EEXIST leads to another random name; another error, such as a
    // missing folder, is returned at once.
    auto f = os::OpenFile(p, os::Open::kReadWrite | os::Open::kCreate | os::Open::kExclusive, 0600);
    if (f) return std::unique_ptr<Storage>(new Storage(std::move(*f), p));
    if (f.error().Code() != EEXIST) return Fail(os::Named("open " + p + ": ", f.error()));
  }
  return Fail("open " + dir + "/export*: too many existing files");
}

Status Storage::AddStringFile(std::string_view name, std::string_view content) {
  // Held from Begin to End, since the members share one output and two tasks writing at once would
  // mix their bytes.
  std::lock_guard lk(mu_);
  if (closed_) return Fail("zip: write to a closed archive");
  ZipMember m;
  m.name = std::string(name);
  TESSIVAR_TRY(zip_->Begin(m));
  TESSIVAR_TRY(zip_->Write(content.data(), content.size()));
  return zip_->End();
}

Status Storage::AddFile(std::string_view name, const std::string& path) {
  // The file is read before AddStringFile takes the lock, so a slow disk does not hold up other
  // tasks; the price is having the whole content in memory.
  auto data = ReadFile(path);
  if (!data) return Fail(data.error());
  return AddStringFile(name, *data);
}

Status Storage::AddJSON(std::string_view name,
                        const std::function<void(json::Writer&)>& write) {
  json::Writer w;
  write(w);
  // Checked before the text goes to the archive, which is why a value that cannot be written
  // leaves no partial member.
  TESSIVAR_TRY(w.Check());
  std::string text = w.Take();
  text += '\n';
  return AddStringFile(name, text);
}

Status Storage::AddJSON(std::string_view name, const json::Json& value) {
  return AddJSON(name, [&](json::Writer& w) { w.Value(value); });
}

Status Storage::AddJSON(std::string_view name, const json::OrderedJson& value) {
  return AddJSON(name, [&](json::Writer& w) { w.Value(value); });
}

Status Storage::AddStruct(std::string_view name, const gob::Struct& value) {
  return AddStringFile(name, gob::Encode(value));
}

Status Storage::AddStruct(std::string_view name, const std::vector<float>& value) {
  return AddStringFile(name, gob::Encode(value));
}

Status Storage::Close() {
  std::lock_guard lk(mu_);
  if (closed_) return Fail("close " + path_ + ": file already closed");
  // Set before Finish, so that even after a failed Close further members are refused and the file
  // is not closed twice.
  closed_ = true;
  Status s = zip_->Finish();
  // The file is closed even when Finish failed; its own error is reported only if Finish
  // succeeded, so the first cause is kept.
  if (auto c = file_.Close(); !c && s) s = Fail(os::Named("close " + path_ + ": ", c.error()));
  return s;
}

std::unique_ptr<Pipe::Reader> ZipFoldersOnFly(std::vector<std::string> sources, Links links) {
  return Pipe::Produce(
      [sources = std::move(sources), links](Pipe::Writer& w) {
        ZipWriter zw([&](const char* d, size_t n) { return w.Write(d, n); }, kStreamLevel,
                     kStreamBuffer);
        std::vector<char> buf(kCopyBuffer);
        SourceAdder adder(zw, buf, sources.size() > 1, links);
        for (const std::string& src : sources) {
          Status s = adder.Add(src);
          if (!s) {
            w.CloseWithError(s.error());
            return;
          }
        }
        // Finish must precede w.Close(), or the reader would see a normal end before the closing
        // records of the archive.
        Status s = zw.Finish();
        if (!s) {
          w.CloseWithError(s.error());
          return;
        }
        w.Close();
      },
      "zip folders");
}

std::unique_ptr<Pipe::Reader> FolderAsReader(const std::string& folder, Links links) {
  return ZipFoldersOnFly({folder}, links);
}

Result<std::string> Deflate(std::string_view data, int level) {
  if (level < -2 || level > 9)
    return Fail(Error::Wrap("cannot use flate ",
                            Error("invalid compression level " + std::to_string(level) +
                                  ": want value in range [-2, 9]")));
  z_stream zs{};
  const int zlevel = level == -2 ? Z_DEFAULT_COMPRESSION : level;
  // Level -2 is not a zlib level; it is expressed as the default level with the Huffman-only
  // strategy.
  const int strategy = level == -2 ? Z_HUFFMAN_ONLY : Z_DEFAULT_STRATEGY;
  // Negative window bits select raw DEFLATE, without zlib header or checksum; Inflate must use the
  // same form.
  if (deflateInit2(&zs, zlevel, Z_DEFLATED, -15, 8, strategy) != Z_OK)
    return Fail(Error::Wrap("cannot use flate ", Error("cannot start the deflate writer")));
  std::string out;
  out.resize(deflateBound(&zs, static_cast<uLong>(data.size())) + 16);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  size_t done = 0;
  int rc = Z_OK;
  size_t left = data.size();
  do {
    // zlib counts in 32 bits: feed at most 1 GiB at a time.
    const size_t chunk = std::min<size_t>(left, 1u << 30);
    zs.avail_in = static_cast<uInt>(chunk);
    left -= chunk;
    // Only the last piece carries Z_FINISH. An input of 2.5 GiB goes in as 1, 1 and 0.5 GiB; an
    // empty one finishes in the first round and still gives a valid stream.
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    do {
      if (done == out.size()) out.resize(out.size() * 2);
      // Set anew on each pass, because the resize above may move the buffer.
      zs.next_out = reinterpret_cast<Bytef*>(out.data() + done);
      zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - done, 1u << 30));
      const size_t before = zs.avail_out;
      rc = deflate(&zs, flush);
      done += before - zs.avail_out;
      // A finishing piece repeats until Z_STREAM_END, since output may remain after the input is
      // used up; earlier pieces stop once their input is taken.
      if (rc == Z_STREAM_ERROR) break;
    } while (flush == Z_FINISH ? rc != Z_STREAM_END : zs.avail_in != 0);
  } while (left > 0 && rc != Z_STREAM_ERROR);
  // Closing the writer is where the last block is written: its failure is reported too.
  const int endRc = deflateEnd(&zs);
  if (rc != Z_STREAM_END)
    return Fail(Error::Wrap("cannot compress buffer ",
                            Error(zs.msg ? zs.msg : "deflate failed")));
  if (endRc != Z_OK)
    return Fail(Error::Wrap("cannot compress buffer ", Error("cannot close the deflate writer")));
  out.resize(done);
  return out;
}

Result<std::string> Inflate(std::string_view data) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK)
    return Fail(Error::Wrap("cannot decompress buffer ", Error("cannot start the inflater")));
  std::string out;
  // The floor of 4096 keeps the size above zero for empty data, as doubling zero would never make
  // room. An input of 10000 bytes starts at 30000 and grows to 60000 if needed.
  out.resize(std::max<size_t>(data.size() * 3, 4096));
  size_t done = 0, fed = 0;
  int rc = Z_OK;
  for (;;) {
    if (zs.avail_in == 0 && fed < data.size()) {
      const size_t chunk = std::min<size_t>(data.size() - fed, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      zs.avail_in = static_cast<uInt>(chunk);
      fed += chunk;
    }
    if (done == out.size()) out.resize(out.size() * 2);
    zs.next_out = reinterpret_cast<Bytef*>(out.data() + done);
    zs.avail_out = static_cast<uInt>(std::min<size_t>(out.size() - done, 1u << 30));
    const size_t before = zs.avail_out;
    rc = inflate(&zs, Z_NO_FLUSH);
    done += before - zs.avail_out;
    // Bytes after the end of the stream are ignored, not reported.
    if (rc == Z_STREAM_END) break;
    // There is output room on each pass, so no progress with all input fed means the stream was
    // cut short. Empty data ends here too.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == data.size()) {
      inflateEnd(&zs);
      return Fail(Error::Wrap("cannot decompress buffer ", Error("unexpected EOF")));
    }
    // Z_BUF_ERROR in other cases is not fatal: the loop goes round to supply more input or room.
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string msg = rc == Z_MEM_ERROR ? "out of memory"
                                          : std::string("corrupt input: ") +
                                                (zs.msg ? zs.msg : "invalid data");
      inflateEnd(&zs);
      return Fail(Error::Wrap("cannot decompress buffer ", Error(msg)));
    }
  }
  inflateEnd(&zs);
  out.resize(done);
  return out;
}

bool ContainsFile(const std::string& zipPath, const std::string& name) {
  int err = 0;
  zip_t* za = zip_open(zipPath.c_str(), ZIP_RDONLY, &err);
  // An archive that cannot be opened also gives false, so the result does not tell a missing
  // archive from a missing member.
  if (!za) return false;
  // The raw flag compares the stored name bytes without converting their encoding.
  const bool found = zip_name_locate(za, name.c_str(), ZIP_FL_ENC_RAW) >= 0;
  zip_discard(za);
  return found;
}

}  // namespace tessivar::compress
