// The HTTP client through libcurl: one easy handle per exchange, http and https only.
#include <curl/curl.h>

#include <mutex>

#include "records/network/network.hpp"

namespace tessivar::network {
namespace {

size_t appendBody(char* p, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(p, size * n);
  return size * n;
}

class CurlClient final : public Client {
 public:
  CurlClient() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  Result<Response> Get(const std::string& url, std::chrono::milliseconds timeout) override {
    return exchange(url, nullptr, "", timeout);
  }
  Result<Response> Post(const std::string& url, std::string_view body,
                        const std::string& contentType,
                        std::chrono::milliseconds timeout) override {
    return exchange(url, &body, contentType, timeout);
  }

 private:
  static Result<Response> exchange(const std::string& url, const std::string_view* body,
                                   const std::string& contentType,
                                   std::chrono::milliseconds timeout) {
    CURL* c = curl_easy_init();
    if (!c) return Error("cannot start an HTTP client");
    Response out;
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
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &out.Body);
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
    if (rc != CURLE_OK) {
      const std::string why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
      return Error((body ? "Post \"" : "Get \"") + url + "\": " + why);
    }
    return out;
  }
};

}  // namespace

std::shared_ptr<Client> Curl() { return std::make_shared<CurlClient>(); }

}  // namespace tessivar::network
