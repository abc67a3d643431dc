/*
 * Reads and writes whole files through the os layer's descriptors, looping over short reads and
 * writes until the work is done or a call fails. Atomic replacement builds the new content in a
 * temporary file beside the target and moves it into place only after the write, mode change, sync
 * and close have succeeded.
 */
#include "core/base/file.hpp"

#include <atomic>
#include <filesystem>

#include "core/os/os.hpp"

namespace tessivar {
namespace {

// A link is replaced through its target, as writing in place would.
std::string resolveTarget(const std::string& path) {
  // LinkStat describes the entry itself, so only a link is resolved; a missing path or a failed
  // resolution gives path back unchanged.
  auto st = os::LinkStat(path);
  if (!st || st->kind != os::Kind::kLink) return path;
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : real.string();
}

}  // namespace

Status WriteAll(int fd, const char* data, size_t n, const std::string& path) {
  while (n > 0) {
    // A write may take fewer bytes than asked: if 4 of 10 are taken, data moves on by 4 and n
    // drops to 6.
    auto k = os::Write(fd, data, n);
    if (!k) return Fail(os::Named("write " + path + ": ", k.error()));
    data += *k;
    n -= *k;
  }
  return Ok();
}

Result<size_t> ReadFileAt(int fd, uint64_t offset, char* buf, size_t n, std::string_view name) {
  size_t got = 0;
  while (got < n) {
    auto r = os::ReadAt(fd, offset + got, buf + got, n - got);
    if (!r) return Fail(os::Named("read " + std::string(name) + ": ", r.error()));
    // Zero bytes means the end of the file, not an error: 100 bytes asked at offset 50 of an
    // 80-byte file return 30.
    if (*r == 0) break;
    got += *r;
  }
  return got;
}

Result<std::string> ReadFileAt(int fd, uint64_t offset, size_t n, std::string_view name) {
  std::string out(n, '\0');
  auto got = ReadFileAt(fd, offset, out.data(), n, name);
  if (!got) return got.error();
  out.resize(*got);
  return out;
}

Result<std::string> ReadFile(const std::string& path) {
  auto f = os::OpenFile(path, os::Open::kRead);
  if (!f) return Fail(os::Named("open " + path + ": ", f.error()));
  std::string out;
  // The size is only a hint for reserving; the loop below decides where the content ends.
  if (auto st = os::StatOf(f->Fd()); st && st->kind == os::Kind::kFile && st->size > 0)
    out.reserve(static_cast<size_t>(st->size));
  char buf[65536];
  for (;;) {
    auto k = os::Read(f->Fd(), buf, sizeof buf);
    if (!k) return Fail(os::Named("read " + path + ": ", k.error()));
    if (*k == 0) break;
    out.append(buf, *k);
  }
  return out;
}

Status WriteFileAtomic(const std::string& path, std::string_view data) { return ReplaceFileAtomic(resolveTarget(path), data); }

Status ReplaceFileAtomic(const std::string& target, std::string_view data) {
  static std::atomic<unsigned> counter{0};
  const std::filesystem::path tp(target);
  // Hidden, and unique among the threads and processes that may replace the same file at once.
  std::string name = tp.filename().string();
  name.insert(0, 1, '.');
  // For cfg.json in process 12 with the counter at 3 the name is .cfg.json.tmp12_3.
  name.append(".tmp").append(std::to_string(os::ProcessId())).append("_");
  name.append(std::to_string(counter++));
  const std::string tmp = (tp.parent_path() / name).string();
  auto f = os::OpenFile(tmp, os::Open::kWrite | os::Open::kCreate | os::Open::kExclusive, 0666);
  if (!f) return Fail(os::Named("open " + tmp + ": ", f.error()));
  Status s = WriteAll(f->Fd(), data.data(), data.size(), tmp);
  if (s) {
    // The mode is copied before the rename, so the target never shows up with other permissions.
    if (auto old = os::LinkStat(target); old && old->kind == os::Kind::kFile) {
      if (auto m = os::SetMode(f->Fd(), old->mode & 07777); !m)
        s = Fail(os::Named("chmod " + tmp + ": ", m.error()));
    }
  }
  if (s) {
    // Synced before the rename, or a crash could leave the target's name on unwritten data.
    if (auto y = os::Sync(f->Fd()); !y) s = Fail(os::Named("sync " + tmp + ": ", y.error()));
  }
  if (auto c = f->Close(); !c && s) s = Fail(os::Named("close " + tmp + ": ", c.error()));
  if (s) {
    if (auto r = os::Rename(tmp, target); !r)
      s = Fail(os::Named("rename " + tmp + " " + target + ": ", r.error()));
  }
  if (!s) {
    (void)os::Remove(tmp);
    return s;
  }
  // Make the rename itself durable.
  os::SyncFolder(tp.parent_path().empty() ? "." : tp.parent_path().string());
  return Ok();
}

}  // namespace tessivar
