#include "core/base/error.hpp"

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
  return e;
}

}  // namespace tessivar
