// The system's temporary folder and the start-up cleanup of what earlier runs left in it.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar::setup {

// The folder for temporary files: TMPDIR, or "/tmp" when it is empty (Linux and macOS); the
// folder that the system names on Windows.
std::filesystem::path TempDir();

// Removes every entry of the temporary folder, at any depth, whose own name begins with the
// prefix ("zuvo-" when empty); other folders are walked into. Failures are dropped: the first
// one ends the cleanup.
void RemoveTempFiles(std::string_view prefix);
// The same with several prefixes in one walk.
void RemoveTempFiles(std::span<const std::string_view> prefixes);

// The walk of RemoveTempFiles under a given root. Depth first, each folder's names listed once
// and visited in lexical order; a matching folder goes with all its contents. Symbolic links
// are never followed (a matching link is removed itself), and the root itself is never
// removed. Returns the failure that ended the walk.
Status RemoveTempFilesIn(const std::filesystem::path& root, std::string_view prefix);
Status RemoveTempFilesIn(const std::filesystem::path& root, std::span<const std::string_view> prefixes);

}  // namespace tessivar::setup
