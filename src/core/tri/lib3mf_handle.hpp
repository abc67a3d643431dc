// Small pieces shared by the 3MF writer and reader over lib3mf's C interface: a handle that
// releases itself, and the text of a failed call.
#pragma once

#include <Model/COM/NMR_DLLInterfaces.h>

#include <cstdio>
#include <string>

namespace tessivar::tri::lib3mf {

// lib3mf's C names (some are macros) are used as the library spells them.
using namespace NMR;

// Releases a lib3mf handle when it goes away.
struct Handle {
  PLib3MFBase* p = nullptr;
  Handle() = default;
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (p) lib3mf_release(p);
  }
};

// "3mf <what> failed", with lib3mf's own message when it has one, else the result code.
inline std::string ErrorText(PLib3MFBase* instance, LIB3MFRESULT rc, const char* what) {
  DWORD code = 0;
  LPCSTR msg = nullptr;
  std::string text = std::string("3mf ") + what + " failed";
  if (instance && lib3mf_getlasterror(instance, &code, &msg) == LIB3MF_OK && msg && *msg) {
    text += ": ";
    text += msg;
  } else {
    char buf[32];
    std::snprintf(buf, sizeof buf, " (0x%08x)", unsigned(rc));
    text += buf;
  }
  return text;
}

}  // namespace tessivar::tri::lib3mf
