#include "core/base/error.hpp"

#include <cerrno>
#include <cstring>

namespace tessivar {

std::string_view KindName(ErrorKind k) {
  switch (k) {
    case ErrorKind::kUnspecified: return "unspecified";
    case ErrorKind::kNotFound: return "not found";
    case ErrorKind::kBadInput: return "bad input";
    case ErrorKind::kCancelled: return "cancelled";
    case ErrorKind::kTooLarge: return "too large";
    case ErrorKind::kUnavailable: return "unavailable";
    case ErrorKind::kInternal: return "internal";
  }
  return "unspecified";
}

Error SysError(std::string_view context, int err) {
  Error e(std::string(context) + std::strerror(err));
  e.WithCode(err);
  // A missing file or folder is the one system failure callers tell apart by itself.
  if (err == ENOENT) e.WithKind(ErrorKind::kNotFound);
  return e;
}

}  // namespace tessivar
