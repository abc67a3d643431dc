// The desktop shortcut to the running program: a desktop entry file on Linux and macOS, a
// shell link on Windows. Each platform file gives the executable's path and the home folder.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace tessivar::app {

// Creates the shortcut "name" to the running executable (the route gives "Tessivar").
Status CreateShortcut(std::string_view name);

// The desktop entry for a name and an executable, each line ended by "\n".
std::string DesktopEntry(std::string_view name, const std::filesystem::path& exe);
// On Linux and macOS (shortcut_posix.hpp): writes "<home>/Desktop/<name>.desktop", replacing
// one that exists, with mode 0755.
Status WriteDesktopEntry(const std::filesystem::path& home, std::string_view name,
                         const std::filesystem::path& exe);

// On Windows (shortcut_windows.cpp): makes the shell link "<folder>\<name>.lnk" to exe through
// the shell's automation object, replacing one that exists (a name that already ends in ".lnk"
// is kept as it is). CreateShortcut puts it on the user's desktop.
Status WriteShellLink(const std::filesystem::path& folder, std::string_view name, const std::filesystem::path& exe);

// Platform glue.
Result<std::filesystem::path> ExecutablePath();
Result<std::filesystem::path> HomeFolder();

}  // namespace tessivar::app
