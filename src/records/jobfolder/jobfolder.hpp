// The job folders that this process has made in the temporary folder (slicing jobs, plate
// imports). Routes that take a folder or a file from the client accept only what lies in one
// of these: a folder of the same name left by another run, or made by someone else, is never
// read or served.
#pragma once

#include <filesystem>
#include <string>

#include "core/base/error.hpp"

namespace tessivar::jobfolder {

// Makes a new job folder "zuvo-slicer..." in the temporary folder, private to this user, and
// registers it.
// Error "failed to create temporary directory: ...".
Result<std::string> MakeTemporary();
// Remembers a folder that the process has just made (kept in its canonical form).
void Register(const std::filesystem::path& folder);
// Forgets a folder again (it was removed).
void Forget(const std::filesystem::path& folder);
// Whether the path names one of the registered folders (compared canonically; links are
// resolved, so a link to a registered folder names it too).
bool Registered(const std::filesystem::path& folder);
// Whether a canonical path lies strictly inside one of the registered folders.
bool Contains(const std::filesystem::path& canonical);
// Whether the canonical path p lies strictly inside the canonical folder dir.
bool Inside(const std::filesystem::path& dir, const std::filesystem::path& p);

}  // namespace tessivar::jobfolder
