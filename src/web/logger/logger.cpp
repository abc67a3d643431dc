#include "web/logger/logger.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "core/mlog/mlog.hpp"

namespace tessivar::logger {

namespace fs = std::filesystem;

namespace {
std::atomic<bool> crashed{false};

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return {};
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes through a temporary file renamed into place, so a failure never leaves a cut log.
void replaceFile(const fs::path& p, const std::string& text) {
  fs::path tmp = p;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << text;
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::permissions(tmp, fs::perms(0644), ec);
  fs::rename(tmp, p, ec);
  if (ec) fs::remove(tmp, ec);
}
}  // namespace

void PrepareIn(const fs::path& dir) {
  const fs::path log = dir / "tessivar.log";
  const std::string text = readAll(log);
  // Pieces between line feeds: a text that ends with one has an empty last piece.
  size_t pieces = 1;
  for (char c : text) pieces += c == '\n';
  size_t start = 0;
  for (size_t drop = pieces > kKeptLogLines ? pieces - kKeptLogLines : 0; drop > 0; --drop)
    start = text.find('\n', start) + 1;
  replaceFile(log, text.substr(start));

  crashed.store(mlog::CheckPanic(log.string()).first);

  std::FILE* f = std::fopen(log.c_str(), "a");
  if (!f) {
    mlog::Add("Logging", mlog::kError, "Cannot open log file", std::string(std::strerror(errno)));
    return;
  }
  std::shared_ptr<std::FILE> file(f, [](std::FILE* p) { std::fclose(p); });
  mlog::SetSink([file](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), file.get());
    std::fflush(file.get());
  });
}

void Prepare() { PrepareIn("."); }

void RecordIn(const fs::path& dir, std::string_view name, const Error& err) {
  std::printf("%.*s not working %s\n", int(name.size()), name.data(), err.what());
  std::fflush(stdout);
  WriteErrorRecord(dir, err.Message());
}

void WriteErrorRecord(const fs::path& dir, std::string_view text) {
  std::ofstream out(dir / "error.txt", std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  std::error_code ec;
  fs::permissions(dir / "error.txt", fs::perms(0644), ec);
}

void Record(std::string_view name, const Error& err) { RecordIn(".", name, err); }

bool Crashed() { return crashed.load(); }

}  // namespace tessivar::logger
