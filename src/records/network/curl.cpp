// The HTTP client through libcurl: one easy handle per exchange, http and https only.
#include <curl/curl.h>

#include <mutex>

#include "core/base/task.hpp"
#include "records/network/network.hpp"

namespace tessivar::network {
namespace {

struct Sink {
  std::string* body;
  size_t limit;
  bool over = false;
};

size_t appendBody(char* p, size_t size, size_t n, void* out) {
  auto* s = static_cast<Sink*>(out);
  const size_t k = size * n;
  if (k > s->limit - s->body->size()) {
    s->over = true;
    return 0;  // ends the transfer
  }
  s->body->append(p, k);
  return k;
}

// An exchange still going when the process stops is ended, so that joining the task that
// runs it does not wait for a printer's time-out (libcurl asks at least once a second); a
// watched exchange also ends when its watcher gives a reason.
struct Watch {
  const Client::Watcher* watcher = nullptr;
  std::string reason;
};

int endOnProcessStop(void* p, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  if (ProcessStopping().Canceled()) return 1;
  auto* w = static_cast<Watch*>(p);
  if (w && w->watcher && *w->watcher) {
    w->reason = (*w->watcher)(int64_t(ulnow), int64_t(dlnow));
    if (!w->reason.empty()) return 1;
  }
  return 0;
}

class CurlClient final : public Client {
 public:
  CurlClient() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<Response> Get(const std::string& url, std::chrono::milliseconds timeout) override {
    return exchange(url, nullptr, "", timeout, SIZE_MAX);
  }
  Result<Response> Post(const std::string& url, std::string_view body,
                        const std::string& contentType,
                        std::chrono::milliseconds timeout) override {
    return exchange(url, &body, contentType, timeout, SIZE_MAX);
  }
  Result<Response> PostWatched(const std::string& url, std::string_view body, const std::string& contentType,
                               std::chrono::milliseconds timeout, const Watcher& watch) override {
    return exchange(url, &body, contentType, timeout, SIZE_MAX, &watch);
  }
  Result<Response> GetLimited(const std::string& url, std::chrono::milliseconds timeout,
                              size_t maxBody) override {
    return exchange(url, nullptr, "", timeout, maxBody);
  }

 private:
  static Result<Response> exchange(const std::string& url, const std::string_view* body,
                                   const std::string& contentType,
                                   std::chrono::milliseconds timeout, size_t limit,
                                   const Watcher* watcher = nullptr) {
    Watch watch{watcher, {}};
    CURL* c = curl_easy_init();
    if (!c) return Error(ErrorKind::kInternal, "cannot start an HTTP client");
    Response out;
    Sink sink{&out.Body, limit};
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Printers and the local server are never reached through a proxy.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "localhost,127.0.0.1,::1");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, appendBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, endOnProcessStop);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    if (body) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(body->size()));
      headers = curl_slist_append(headers, ("Content-Type: " + contentType).c_str());
      headers = curl_slist_append(headers, "Expect:");  // no 100-continue round trip
      curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    }
    const CURLcode rc = curl_easy_perform(c);
    if (rc == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.Status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    if (sink.over)
      return Error::Wrap("Get \"" + url + "\": ", ErrBodyTooLarge(),
                         " (more than " + std::to_string(limit) + " bytes)");
    if (rc != CURLE_OK) {
      const std::string why = !watch.reason.empty() ? watch.reason : errbuf[0] ? errbuf : curl_easy_strerror(rc);
      // A peer that cannot be reached or stops answering, unless the process is ending (a
      // watcher that cancels says so itself).
      const ErrorKind kind =
          rc == CURLE_ABORTED_BY_CALLBACK && ProcessStopping().Canceled() ? ErrorKind::kCancelled : ErrorKind::kUnavailable;
      return Error(kind, (body ? "Post \"" : "Get \"") + url + "\": " + why);
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<Client> Curl() { return std::make_shared<CurlClient>(); }

}  // namespace tessivar::network
