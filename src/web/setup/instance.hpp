// The small platform calls with which running instances of the program tell each other apart
// in the shared temporary folder: a file that a process holds locked for its life, when an
// entry came to be, and whether a process runs. instance_linux.cpp and instance_macos.cpp
// (through instance_posix.hpp) and instance_windows.cpp implement them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "core/base/error.hpp"

namespace tessivar::setup {

// A file held locked by this process until the value goes away (or the process ends, however
// it ends: the system drops the lock with the process).
class HeldFile {
 public:
  HeldFile() = default;
  explicit HeldFile(intptr_t handle) : h_(handle) {}
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  HeldFile(HeldFile&& o) noexcept : h_(std::exchange(o.h_, -1)) {}
  HeldFile& operator=(HeldFile&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  bool Held() const { return h_ != -1; }

 private:
  intptr_t h_ = -1;
};

// Makes path (which must not exist yet) and locks it.
Result<HeldFile> CreateHeld(const std::filesystem::path& path);
// Whether some process (this one included, through another handle) holds path's lock now.
// False when nobody does or the file cannot be opened.
bool IsHeld(const std::filesystem::path& path);
// When the entry (not what a link points to) came to be, in nanoseconds since 1970: its status
// change time, which no program can set back (Linux, macOS), or its creation time (Windows).
// An entry's time is never earlier than its making.
std::optional<int64_t> BornAt(const std::filesystem::path& path);
// Whether a process of that id runs (one of another user counts).
bool ProcessRuns(int pid);

}  // namespace tessivar::setup
