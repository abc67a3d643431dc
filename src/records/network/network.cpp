/*
 * Builds the HTTP helpers on the client that Curl() hands out, a new one for each call. Upload
 * goes through Post and turns a status outside 200..299 into an error, while Download hands on the
 * body whatever the status, so GetJSON parses what an error page holds. PostFile runs Upload in a
 * task, where a failure can only be logged. Serve works the other way and writes a reply through
 * the Reply interface.
 */
#include "records/network/network.hpp"

#include "core/base/task.hpp"
#include "core/mlog/mlog.hpp"

namespace tessivar::network {
namespace {

constexpr const char* kOnlineProbe = "https://www.wikipedia.org/";

}  // namespace

const Error& ErrBodyTooLarge() {
  static const Error e = Error::Sentinel("reply body too large").WithKind(ErrorKind::kTooLarge);
  return e;
}

Result<Response> Client::GetLimited(const std::string& url, std::chrono::milliseconds timeout,
                                    size_t maxBody) {
  // This base form reads the whole body and measures it afterwards; a body of exactly maxBody
  // bytes still passes.
  auto r = Get(url, timeout);
  if (r && r->Body.size() > maxBody)
    return Error::Wrap("Get \"" + url + "\": ", ErrBodyTooLarge(),
                       " (more than " + std::to_string(maxBody) + " bytes)");
  return r;
}

Result<Response> Client::PostWatched(const std::string& url, std::string_view body,
                                     const std::string& contentType, std::chrono::milliseconds timeout,
                                     const Watcher&) {
  return Post(url, body, contentType, timeout);
}

Status Upload(const std::string& url, std::string_view data, std::chrono::milliseconds timeout) {
  auto r = Curl()->Post(url, data, "application/octet-stream", timeout);
  if (!r) return r.error();
  if (r->Status < 200 || r->Status > 299)
    return Error(ErrorKind::kUnavailable, "HTTP request failed with status " + std::to_string(r->Status));
  return Ok();
}

Status PostFile(const std::string& url, std::vector<uint8_t> data) {
  // The task owns its copy of the address and the data: the caller may be gone when it runs.
  Go(
      [url, data = std::move(data)] {
        // The view points into the captured data, which lives as long as the task's function does.
        auto st = Upload(url, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        if (!st) mlog::Add("Network", mlog::kError, "HTTP request failed", st.error().Message());
      },
      "post-file");
  return Ok();
}

Result<std::string> Download(const std::string& url) {
  auto r = Curl()->Get(url, kDownloadTimeout);
  if (!r) return r.error();
  return std::move(r->Body);
}

Status GetJSON(const std::string& url, json::Json& target) {
  auto body = Download(url);
  if (!body) return body.error();
  try {
    // A parse that throws leaves target as it was.
    target = json::Json::parse(*body);
  } catch (const std::exception& e) {
    return Error(ErrorKind::kBadInput, e.what());
  }
  return Ok();
}

bool IsOnlineAt(const std::string& url, std::chrono::milliseconds timeout) {
  // An HTTP answer with status 404 or 500 counts as online too; only an error from Get gives
  // false.
  return bool(Curl()->Get(url, timeout));
}

bool IsOnline() { return IsOnlineAt(kOnlineProbe); }

std::string ContentDisposition(std::string_view name) {
  std::string out = "attachment; filename=\"";
  for (char c : name) {
    if (c == '\r' || c == '\n') continue;
    // The name a"b comes out as filename="a\"b".
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

Status Serve(Reply& reply, std::string_view name, std::string_view data) {
  reply.Header("Content-Type", "application/zip");
  reply.Header("Content-Disposition", ContentDisposition(name));
  reply.Header("Content-Transfer-Encoding", "binary");
  return reply.Write(200, data);
}

}  // namespace tessivar::network
