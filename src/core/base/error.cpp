#include "core/base/error.hpp"

#include <cstring>

namespace tessivar {

Error SysError(std::string_view context, int err) {
  Error e(std::string(context) + std::strerror(err));
  e.WithCode(err);
  return e;
}

}  // namespace tessivar
