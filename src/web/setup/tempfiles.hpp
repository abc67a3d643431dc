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

// Every running instance of the program holds one mark in the temporary folder: a file of this
// prefix, its process id and a random part, locked by the process for as long as it lives.
inline constexpr std::string_view kInstancePrefix = "tessivar-live-";

// Makes and holds this process's mark in root (once a root; the mark stays until the process
// ends). Called before the process puts anything of its own into the temporary folder.
Status HoldInstanceMark(const std::filesystem::path& root);

// Removes what earlier runs of the program left directly in the temporary folder: entries whose
// names begin with one of the prefixes ("zuvo-" for an empty one) and entries named exactly one
// of the names. Holds this process's mark first. Failures are dropped: the first one ends the
// cleanup.
void RemoveTempFiles(std::span<const std::string_view> prefixes, std::span<const std::string_view> names = {});
void RemoveTempFiles(std::string_view prefix);

// The cleanup of RemoveTempFiles under a given root. Only the root's own entries are looked at
// (the temporary folder is shared with every other program: a nested entry is never ours to
// take), byte-wise and case-sensitively, in lexical order. An entry goes, with all its
// contents, only when it came to be before every running instance's mark: whatever an
// instance makes comes after its mark, so another running instance's store and job folders
// (and this process's own) are kept. Marks that no running process holds are removed.
// Symbolic links are never followed (a matching link is removed itself), and the root itself
// is never removed. Returns the failure that ended the cleanup.
Status RemoveTempFilesIn(const std::filesystem::path& root, std::span<const std::string_view> prefixes,
                         std::span<const std::string_view> names = {});
Status RemoveTempFilesIn(const std::filesystem::path& root, std::string_view prefix);

// Removes the temporary siblings that interrupted atomic writes of this program left in
// folder (".NAME.tmp<process id>_<n>", see WriteFileAtomic) when the process that wrote them
// no longer runs. Only the folder's own files are looked at; a missing folder is no failure.
Status RemoveStaleWrites(const std::filesystem::path& folder);

}  // namespace tessivar::setup
