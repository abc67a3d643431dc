#include "printers/agent/host.hpp"

#include <chrono>

#include "records/field/field.hpp"
#include "records/task/task.hpp"

namespace tessivar::agent {
namespace {

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Labels of letters, digits and inner hyphens, joined by single dots (dotted IPv4 included).
bool validName(std::string_view n) {
  if (n.empty() || n.size() > 253) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = n.find('.', start);
    const std::string_view label = n.substr(start, dot == std::string_view::npos ? n.npos : dot - start);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label)
      if (!alnum(c) && c != '-') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<HostAddr> ParseHost(std::string_view host) {
  const auto bad = [&] { return Error(ErrorKind::kBadInput, "bad printer host \"" + std::string(host) + "\""); };
  const size_t colon = host.find(':');
  if (colon == std::string_view::npos) return bad();
  const std::string_view name = host.substr(0, colon), port = host.substr(colon + 1);
  if (!validName(name) || port.empty() || port.size() > 5) return bad();
  long v = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return bad();
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return bad();
  return HostAddr{std::string(name), std::string(port)};
}

std::string PercentEncode(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (alnum(char(c)) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Result<std::string> HostURL(std::string_view host, std::string_view path) {
  auto h = ParseHost(host);
  if (!h) return h.error();
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return "http://" + h->Address + ":" + h->Port + "/" + std::string(path);
}

Result<std::string> Fetch(const Settings& s, std::string_view host, std::string_view path,
                          size_t maxBody) {
  auto url = HostURL(host, path);
  if (!url) return url.error();
  auto r = s.HTTP().GetLimited(*url, s.FetchTimeout, maxBody);
  if (!r) return r.error();
  if (r->Status < 200 || r->Status > 299)
    return Error(ErrorKind::kUnavailable,
                 "Get \"" + *url + "\": printer answered with status " + std::to_string(r->Status));
  return std::move(r->Body);
}

Status FetchMachine(const Settings& s, std::string_view host, machine::Configuration& out) {
  auto body = Fetch(s, host, "/json/db/machine.json", kMaxJSONBody);
  if (!body) return body.error();
  return field::FromJson(out, *body);
}

Status FetchProfiles(const Settings& s, std::string_view host, std::vector<profile::Struct>& out) {
  auto body = Fetch(s, host, "json/db/profiles.json", kMaxJSONBody);
  if (!body) return body.error();
  return field::FromJson(out, *body);
}

Result<std::string> FetchEstimate(const Settings& s, std::string_view host,
                                  std::string_view profileID, std::string_view height) {
  return Fetch(s, host, "estimate/" + PercentEncode(profileID) + "/" + PercentEncode(height),
               kMaxJSONBody);
}

Result<std::string> FetchMask(const Settings& s, std::string_view host) {
  return Fetch(s, host, "/static/plates/mask.png", kMaxMaskBody);
}

Status PostPlate(const Settings& s, std::string_view host, std::string_view body,
                 const std::string& contentType, const std::string& taskID) {
  auto url = HostURL(host, "/plate/add");
  if (!url) return url.error();
  using Clock = std::chrono::steady_clock;
  int64_t lastSent = -1, lastReceived = -1;
  Clock::time_point moved = Clock::now();
  const auto stall = s.UploadStall;
  const network::Client::Watcher watch = [&](int64_t sent, int64_t received) -> std::string {
    if (task::IsCanceled(taskID)) return "request canceled";
    const Clock::time_point now = Clock::now();
    if (sent != lastSent || received != lastReceived) {
      lastSent = sent;
      lastReceived = received;
      moved = now;
    } else if (stall.count() > 0 && now - moved >= stall) {
      return "the printer took no data and sent no answer for " +
             std::to_string(std::chrono::duration_cast<std::chrono::seconds>(stall).count()) + " s";
    }
    return "";
  };
  auto r = s.HTTP().PostWatched(*url, body, contentType, std::chrono::milliseconds(0), watch);
  if (!r) {
    Error e = r.error();
    if (task::IsCanceled(taskID)) e.WithKind(ErrorKind::kCancelled);
    return e;
  }
  if (r->Status < 200 || r->Status > 299)
    return Error(ErrorKind::kUnavailable,
                 "Post \"" + *url + "\": printer answered with status " + std::to_string(r->Status));
  return Ok();
}

}  // namespace tessivar::agent
