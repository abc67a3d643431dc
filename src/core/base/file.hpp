// Whole-file reads and writes over file descriptors (see os.hpp). Every call retries on EINTR
// and names the path in its errors ("write <path>: <reason>"), with the system error number kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar {

// Writes all n bytes to fd; path only names the file in errors.
Status WriteAll(int fd, const char* data, size_t n, const std::string& path);

// The whole content of the file.
Result<std::string> ReadFile(const std::string& path);

// Reads n bytes of fd from offset on into buf, fewer only where the file ends; returns how many.
// name only names the file in errors ("read <name>: <reason>").
Result<size_t> ReadFileAt(int fd, uint64_t offset, char* buf, size_t n, std::string_view name);
// The same into a string of the bytes read.
Result<std::string> ReadFileAt(int fd, uint64_t offset, size_t n, std::string_view name);

// Replaces the file with data so that a reader sees either the old or the new content, never a
// cut one: the data goes to a unique temporary file beside the target, which takes the target's
// permission bits (a new file gets 0666 less the umask), is flushed to disk and renamed over the
// target; the folder is flushed after. A link is replaced through its target. On failure the
// target is left as it was and the temporary file is removed.
Status WriteFileAtomic(const std::string& path, std::string_view data);
// The same, but whatever entry path names (a link too) is itself replaced; nothing outside
// path's folder is written.
Status ReplaceFileAtomic(const std::string& path, std::string_view data);

}  // namespace tessivar
