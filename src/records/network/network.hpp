// Small HTTP helpers: uploads to printers, downloads of their settings, an online probe, and
// a zip attachment reply. Requests go through a small client interface (libcurl here) that
// speaks only http and https.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace tessivar::network {

struct Response {
  long Status = 0;
  std::string Body;
};

class Client {
 public:
  virtual ~Client() = default;
  // One exchange, the whole of it within timeout. Any answer is a response, whatever its
  // status; transport failures (refused, time-out, a scheme other than http and https)
  // are errors.
  virtual Result<Response> Get(const std::string& url, std::chrono::milliseconds timeout) = 0;
  virtual Result<Response> Post(const std::string& url, std::string_view body,
                                const std::string& contentType,
                                std::chrono::milliseconds timeout) = 0;
  // Get that refuses a reply body of more than maxBody bytes (ErrBodyTooLarge), so an
  // untrusted peer cannot fill the memory. The libcurl client stops reading at the limit.
  virtual Result<Response> GetLimited(const std::string& url, std::chrono::milliseconds timeout,
                                      size_t maxBody);
  // Post watched while it runs, the answer's wait included: about once a second the watcher is
  // told the bytes sent and received so far, and a non-empty text from it ends the exchange
  // with that text as the error's reason. This client's base form ignores the watcher.
  using Watcher = std::function<std::string(int64_t sent, int64_t received)>;
  virtual Result<Response> PostWatched(const std::string& url, std::string_view body,
                                       const std::string& contentType, std::chrono::milliseconds timeout,
                                       const Watcher& watch);
};

// The error of GetLimited for a body past its limit.
const Error& ErrBodyTooLarge();

// The libcurl client. A time-out of 0 means none.
std::shared_ptr<Client> Curl();

// Time-out of one upload (the system's uploads had none: a printer that stops answering
// kept the task forever).
inline constexpr std::chrono::seconds kUploadTimeout{300};
inline constexpr std::chrono::seconds kDownloadTimeout{10};
inline constexpr std::chrono::seconds kOnlineTimeout{5};

// POSTs data as "application/octet-stream"; a status outside 200..299 is an error
// ("HTTP request failed with status 404").
Status Upload(const std::string& url, std::string_view data,
              std::chrono::milliseconds timeout = kUploadTimeout);
// Upload in a task of the process (Go) and returns at once; never fails. Failures are
// logged (module "Network", "HTTP request failed").
Status PostFile(const std::string& url, std::vector<uint8_t> data);
// GET within 10 seconds; the body whatever the status.
Result<std::string> Download(const std::string& url);
// Download, then the body parsed as JSON into target.
Status GetJSON(const std::string& url, json::Json& target);
// Whether a well-known web site answers within 5 seconds.
bool IsOnline();
bool IsOnlineAt(const std::string& url, std::chrono::milliseconds timeout = kOnlineTimeout);

// The reply side of the web layer's request, as Serve needs it.
class Reply {
 public:
  virtual ~Reply() = default;
  virtual void Header(const std::string& name, const std::string& value) = 0;
  virtual Status Write(int status, std::string_view data) = 0;
};
// "attachment; filename=" and the name quoted: CR and LF removed (they would end the
// header), backslashes and quotes escaped.
std::string ContentDisposition(std::string_view name);
// Replies 200 with data as a zip attachment named name; the error of writing.
Status Serve(Reply& reply, std::string_view name, std::string_view data);

}  // namespace tessivar::network
