// Checks of names and folders that the client gives. A value that breaks its rule is treated
// as a file or folder that does not exist, and never reaches the file system.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessivar::editor {

// Names of the folders that the system creates in the temporary folder for its jobs.
inline constexpr std::string_view kJobFolderPrefix = "zuvo-";
// The file store of the web application, in the working folder.
inline constexpr std::string_view kStorageFolder = "storage";

// A plain file name: not empty, no path separator ("/", and "\\" as well, which is one on
// Windows), no NUL, not "." or "..".
bool IsPlainName(std::string_view name);

// A sliced job folder that the system itself made: an absolute path whose parent is the
// temporary folder and whose name begins "zuvo-", a real folder (not a link).
bool IsJobFolder(const std::filesystem::path& p);
bool IsJobFolderIn(const std::filesystem::path& tempDir, const std::filesystem::path& p);

// A file inside the folders that the system made or serves: its job folders in the temporary
// folder, and the file store. Links are resolved before the check.
bool IsServedFile(const std::filesystem::path& p);
bool IsServedFileIn(const std::filesystem::path& tempDir, const std::filesystem::path& storage,
                    const std::filesystem::path& p);

}  // namespace tessivar::editor
