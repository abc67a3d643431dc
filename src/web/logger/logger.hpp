// The log file "tessivar.log" and the start-up error record "error.txt", both in the working
// folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar::logger {

// Lines of the log file kept at start: the rest of the previous runs is trimmed away.
inline constexpr size_t kKeptLogLines = 10000;

// Trims "tessivar.log" to its last 10000 pieces, sets the crashed flag when a kept line holds
// "panic", and sends the memory log's printed lines to the file from now on.
void Prepare();
// The same in another folder (tests).
void PrepareIn(const std::filesystem::path& dir);

// Prints "<name> not working <error>" on standard output and writes the error's text alone to
// "error.txt".
void Record(std::string_view name, const Error& err);
void RecordIn(const std::filesystem::path& dir, std::string_view name, const Error& err);

// Writes the text alone (no newline) to "error.txt" in the folder, replacing what it held.
void WriteErrorRecord(const std::filesystem::path& dir, std::string_view text);

// The crashed flag that Prepare set (read by the route "/crashed").
bool Crashed();

}  // namespace tessivar::logger
