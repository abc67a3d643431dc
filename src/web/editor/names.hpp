// Checks of names and folders that the client gives. A value that breaks its rule is treated
// as a file or folder that does not exist, and never reaches the file system.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace tessivar::editor {

// Names of the folders that the system creates in the temporary folder for its jobs.
inline constexpr std::string_view kJobFolderPrefix = "zuvo-";
// The file store of the web application, in the working folder.
inline constexpr std::string_view kStorageFolder = "storage";

// A plain file name: not empty, no path separator ("/", and "\\" as well, which is one on
// Windows), no NUL, not "." or "..". Where the Windows build runs, also a name that Windows
// takes as a plain file name (IsPlainWindowsName).
bool IsPlainName(std::string_view name);
// Windows' own rules on top: no drive or stream colon, none of < > " | ? * or a control
// character, no trailing dot or blank, and no device name (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with or without an extension, in any letter case).
bool IsPlainWindowsName(std::string_view name);

// A sliced job folder that this process itself made (it is in the job-folder registry), given
// as an absolute path; a real folder (not a link) whose name begins "zuvo-".
bool IsJobFolder(const std::filesystem::path& p);
// The same by its form alone: an absolute path whose parent is the temporary folder and whose
// name begins "zuvo-", a real folder (not a link).
bool IsJobFolderIn(const std::filesystem::path& tempDir, const std::filesystem::path& p);

// A regular file inside the folders that the system made or serves: the job folders that this
// process made in the temporary folder (the job-folder registry), and the file store. The path is canonicalised first
// (links resolved, "." and ".." taken out); the result is that canonical path, or nothing.
std::optional<std::filesystem::path> ServedFile(const std::filesystem::path& p);
std::optional<std::filesystem::path> ServedFileIn(const std::filesystem::path& storage,
                                                  const std::filesystem::path& p);
inline bool IsServedFile(const std::filesystem::path& p) { return ServedFile(p).has_value(); }

}  // namespace tessivar::editor
