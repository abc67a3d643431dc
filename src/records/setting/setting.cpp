#include "records/setting/setting.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "core/mlog/mlog.hpp"

namespace tessivar::setting {
namespace {

Status writeAll(int fd, const std::string& data, const std::string& path) {
  const char* p = data.data();
  size_t n = data.size();
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      return Fail(SysError("write " + path + ": ", errno));
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return Ok();
}

// A link is replaced through its target, as writing in place would.
std::string resolveTarget(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  std::error_code ec;
  auto real = std::filesystem::weakly_canonical(path, ec);
  return ec ? path : real.string();
}

// Writes the text beside the target under a unique temporary name, flushes it to disk and
// renames it over the target.
Status writeReplacing(const std::string& path, const std::string& text) {
  static std::atomic<unsigned> counter{0};
  const std::string target = resolveTarget(path);
  const std::filesystem::path tp(target);
  std::string name = tp.filename().string();
  name.insert(0, 1, '.');
  name.append(".tmp").append(std::to_string(::getpid())).append("_");
  name.append(std::to_string(counter++));
  const std::string tmp = (tp.parent_path() / name).string();
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(SysError("open " + tmp + ": ", errno));
  Status s = writeAll(fd, text, tmp);
  struct stat old{};
  if (s && ::stat(target.c_str(), &old) == 0 && ::fchmod(fd, old.st_mode & 07777) != 0)
    s = Fail(SysError("chmod " + tmp + ": ", errno));
  if (s && ::fsync(fd) != 0) s = Fail(SysError("sync " + tmp + ": ", errno));
  if (::close(fd) != 0 && s) s = Fail(SysError("close " + tmp + ": ", errno));
  if (s && ::rename(tmp.c_str(), target.c_str()) != 0)
    s = Fail(SysError("rename " + tmp + " " + target + ": ", errno));
  if (!s) {
    ::unlink(tmp.c_str());
    return s;
  }
  // Make the rename itself durable.
  const std::string dir = tp.parent_path().empty() ? "." : tp.parent_path().string();
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Ok();
}

}  // namespace

Status Load(const std::string& path, const ReadFn& read) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0)
    return Fail("File " + path + " issue. " + SysError("stat " + path + ": ", errno).Message() + " ");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return Fail("Read file " + path + " issue. " +
                SysError("open " + path + ": ", errno).Message() + " ");
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t k = ::read(fd, buf, sizeof buf);
    if (k < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Fail("Read file " + path + " issue. " + SysError("read " + path + ": ", err).Message() +
                  " ");
    }
    if (k == 0) break;
    text.append(buf, static_cast<size_t>(k));
  }
  ::close(fd);
  if (text.empty()) return Fail("File " + path + " is empty");
  Status s = read(text);
  if (!s) return Fail("Decoding " + path + " JSON file issue. " + s.error().Message() + " ");
  return Ok();
}

Result<std::string> Encode(const WriteFn& write) {
  json::Writer w(json::WriteOptions{.indent = true, .escapeHtml = true});
  write(w);
  TESSIVAR_TRY(w.Check());
  return w.Take();
}

void Save(const std::string& path, const WriteFn& write) {
  if (path.empty()) return;
  json::Writer w(json::WriteOptions{.indent = true, .escapeHtml = true});
  write(w);
  if (Status s = w.Check(); !s) {
    mlog::Add("JSON", mlog::kError, "Could Not Encode JSON file", path, s.error(), w.Text());
    return;
  }
  if (Status s = writeReplacing(path, w.Text()); !s)
    mlog::Add("JSON", mlog::kError, "Could Not Write to JSON File", path, s.error());
}

void Save(const std::string& path, const json::Json& value) {
  Save(path, WriteFn([&](json::Writer& w) { w.Value(value); }));
}

void Save(const std::string& path, const json::OrderedJson& value) {
  Save(path, WriteFn([&](json::Writer& w) { w.Value(value); }));
}

}  // namespace tessivar::setting
