/*
 * Readies the log file at start and writes the start-up error record. The old log is trimmed,
 * searched for a panic, and only then opened for appending as the memory log's sink.
 */
#include "web/logger/logger.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <memory>
#include <string>

#include "core/base/file.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::logger {

namespace fs = std::filesystem;

namespace {
std::atomic<bool> crashed{false};

// A missing or unreadable file counts as empty, so a first start needs no special case.
std::string readAll(const fs::path& p) {
  auto text = ReadFile(p.string());
  return text ? std::move(*text) : std::string();
}

// Replaced whole through a temporary file, so a failure never leaves a cut log or record.
void replaceFile(const fs::path& p, std::string_view text) {
  if (!WriteFileAtomic(p.string(), text)) return;
  std::error_code ec;
  fs::permissions(p, fs::perms(0644), ec);
}
}  // namespace

void PrepareIn(const fs::path& dir) {
  const fs::path log = dir / "tessivar.log";
  const std::string text = readAll(log);
  // Pieces between line feeds: a text that ends with one has an empty last piece.
  size_t pieces = 1;
  // A log of 10000 full lines has 10001 pieces, so one line is dropped and 9999 stay.
  for (char c : text) pieces += c == '\n';
  size_t start = 0;
  // drop is always below the number of pieces, so every find meets a line feed.
  for (size_t drop = pieces > kKeptLogLines ? pieces - kKeptLogLines : 0; drop > 0; --drop)
    start = text.find('\n', start) + 1;
  replaceFile(log, text.substr(start));

  // Runs before the sink is set, so lines of this run cannot raise the flag.
  crashed.store(mlog::CheckPanic(log.string()).first);

  std::FILE* f = std::fopen(log.c_str(), "a");
  if (!f) {
    mlog::Add("Logging", mlog::kError, "Cannot open log file", std::string(std::strerror(errno)));
    return;
  }
  std::shared_ptr<std::FILE> file(f, [](std::FILE* p) { std::fclose(p); });
  mlog::SetSink([file](std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), file.get());
    // Flushed at each line, so a crash of the process keeps what was logged for the next start to
    // search.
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
  replaceFile(dir / "error.txt", text);
}

void Record(std::string_view name, const Error& err) { RecordIn(".", name, err); }

bool Crashed() { return crashed.load(); }

}  // namespace tessivar::logger
