// HTTP errors: an error value that carries the status and the message of its reply. Read as a
// plain error (wrapped by a caller, logged), its text is "code=<status>, message=<message>",
// so a handler that wraps it again answers with that whole text.
#pragma once

#include <optional>
#include <string>

#include "core/base/error.hpp"

namespace tessivar::server {

Error HTTPError(int status, std::string message);

struct HTTPErrorInfo {
  int status;
  std::string message;
};
// The status and message when e is an HTTP error itself (not one wrapped into another error).
std::optional<HTTPErrorInfo> AsHTTPError(const Error& e);

// The reason phrase of a status ("Not Found"), "" when unknown.
const char* StatusText(int status);

}  // namespace tessivar::server
