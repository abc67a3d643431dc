// The debug bundle: a zip of the process-wide records, the logs, the build and every task's
// stack, made for the makers' support; downloaded from "/debug" or uploaded to the makers' site.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "records/setting/setting.hpp"

namespace tessivar::debug {

// A file larger than this is left out of the bundle; of a smaller one only the tail is kept.
inline constexpr uint64_t kMaxAddedFile = 104857600;
inline constexpr size_t kKeptTail = 2097152;
inline constexpr size_t kMaxStack = 65535;

struct FileStruct {
  std::string Name, Body;
};

struct DebugStruct {
  std::vector<FileStruct> Files;
  // The tab-indented JSON of a value (empty when it cannot be encoded).
  void AddJSON(std::string name, const setting::WriteFn& write);
  void AddText(std::string name, std::string body);
  // Skipped when the file is over kMaxAddedFile or cannot be read; its last kKeptTail bytes.
  void AddFileName(const std::string& path, std::string name);
  void AddFile(const std::string& path);
  // Every entry in order as a Deflate member without a time.
  Result<std::string> Get() const;
};

// The process's terminal log (nothing in this program writes to it).
class TermLog {
 public:
  std::string Content();
  void Append(std::string_view s);

 private:
  std::shared_mutex mu_;
  std::string text_;
};
TermLog& Term();

// The stacks of every thread of the process as text, the calling task's first, at most
// kMaxStack bytes (what does not fit is cut).
std::string StackTraces();

// The bundle's zip bytes; "message.txt" is added when the title or the text is not empty.
Result<std::string> Debug(std::string_view title, std::string_view text);
// Builds the bundle and posts it as the form file "debug" ("debug.zip") to "debug" below the
// makers' site; failures are logged under "debug".
void Send(std::string_view title, std::string_view text);

}  // namespace tessivar::debug
