/*
 * Builds errors that carry a reply's status and message, and recognises them later. Such an error
 * is a chain of three: the outer text with the code, the message, and a shared mark at the end.
 * HTTPError makes the chain and AsHTTPError checks for exactly that shape, so the two must change
 * together.
 */
#include "web/server/http_error.hpp"

namespace tessivar::server {
namespace {
const Error& mark() {
  static const Error m = Error::Sentinel("");
  return m;
}
}  // namespace

// Built as "code=N, message=" wrapping (message wrapping the mark), so the outer text reads as
// a plain error and the inner one keeps the reply's message.
Error HTTPError(int status, std::string message) {
  Error inner = Error::Wrap(message, mark());
  Error e = Error::Wrap("code=" + std::to_string(status) + ", message=", inner);
  e.WithCode(status);
  e.WithKind(KindOfStatus(status));
  return e;
}

// The failure's kind replaces the one derived from the status: a not-found failure answered with
// 500 still has kind kNotFound. Only its text and kind are taken over; the failure does not become
// a cause in the chain.
Error HTTPError(int status, const Error& failure) {
  Error e = HTTPError(status, failure.Message());
  e.WithKind(failure.Kind());
  return e;
}

int StatusOf(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kNotFound: return 404;
    case ErrorKind::kBadInput: return 400;
    case ErrorKind::kTooLarge: return 413;
    case ErrorKind::kUnavailable: return 503;
    case ErrorKind::kCancelled:
    case ErrorKind::kInternal:
    case ErrorKind::kUnspecified: return 500;
  }
  return 500;
}

// Not a full inverse of StatusOf: three kinds share 500, so kCancelled goes to 500 and comes back
// as kUnspecified.
ErrorKind KindOfStatus(int status) {
  switch (status) {
    case 404: return ErrorKind::kNotFound;
    case 400: return ErrorKind::kBadInput;
    case 413: return ErrorKind::kTooLarge;
    case 503: return ErrorKind::kUnavailable;
    default: return ErrorKind::kUnspecified;
  }
}

Error KindHTTPError(const Error& e) { return HTTPError(StatusOf(e.Kind()), e); }

// The mark must sit exactly two causes below e. One more wrap moves it to the third place, where m
// is the message and still has a cause, so the result is nullopt.
std::optional<HTTPErrorInfo> AsHTTPError(const Error& e) {
  const Error* inner = e.Cause();
  if (!inner || !inner->Cause()) return std::nullopt;
  const Error* m = inner->Cause();
  if (m->Cause() || !m->Is(mark())) return std::nullopt;
  return HTTPErrorInfo{e.Code(), inner->Message()};
}

const char* StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 413: return "Request Entity Too Large";
    case 414: return "Request-URI Too Long";
    case 416: return "Requested Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "";
  }
}

}  // namespace tessivar::server
