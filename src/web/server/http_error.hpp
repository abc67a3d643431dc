// HTTP errors: an error value that carries the status and the message of its reply. Read as a
// plain error (wrapped by a caller, logged), its text is "code=<status>, message=<message>",
// so a handler that wraps it again answers with that whole text.
#pragma once

#include <optional>
#include <string>

#include "core/base/error.hpp"

namespace tessivar::server {

// The error carries the kind its status stands for (KindOfStatus).
Error HTTPError(int status, std::string message);
// The HTTP error of a failed step: the status given, the failure's text and kind.
Error HTTPError(int status, const Error& failure);

// The status that stands for a failure of this kind: not found 404, bad input 400, too large
// 413, unavailable 503; cancelled, internal and unspecified 500 (a cancelled task's reply is
// 500 "request canceled" throughout the API). Routes use it only where the status is theirs to
// choose; the statuses the API fixes for its routes are set where they are answered.
int StatusOf(ErrorKind kind);
// The kind an error reply of this status stands for: the kind whose status it is, kUnspecified
// for 500 and for statuses no kind maps to.
ErrorKind KindOfStatus(int status);
// The HTTP error of a failure whose status is its kind's: HTTPError(StatusOf(e.Kind()), e).
Error KindHTTPError(const Error& e);

struct HTTPErrorInfo {
  int status;
  std::string message;
};
// The status and message when e is an HTTP error itself (not one wrapped into another error).
std::optional<HTTPErrorInfo> AsHTTPError(const Error& e);

// The reason phrase of a status ("Not Found"), "" when unknown.
const char* StatusText(int status);

}  // namespace tessivar::server
