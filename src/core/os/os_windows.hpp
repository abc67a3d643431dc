// What the other Windows platform files share of os_windows.cpp.
#pragma once

#include <string>

namespace tessivar::os::windows {

// The wide form of a UTF-8 path for the W calls, in its "\\?\" form when it is long; "" when
// the path is not UTF-8.
std::wstring WidePath(const std::string& path);
// A Win32 error number (GetLastError) as the nearest errno.
int ErrnoOf(unsigned long error);

}  // namespace tessivar::os::windows
