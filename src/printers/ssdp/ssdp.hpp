// An SSDP search client: one M-SEARCH request from a local address, every 200 answer collected
// for a while. Answers are untrusted text: a malformed one is dropped.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::ssdp {

inline constexpr size_t kMaxAnswers = 1024;

struct Service {
  std::string Type;      // ST
  std::string USN;
  std::string Location;
  std::string Server;
};

struct SearchParams {
  std::string SearchType = "upnp:rootdevice";
  std::chrono::milliseconds Wait{3000};
  std::string Local = "0.0.0.0:12218";         // where the request is sent from
  std::string Target = "239.255.255.250:1900";  // IPv4 "address:port"
};

// The request text.
std::string Request(const SearchParams& p);
// A "HTTP/1.1 200" answer with its headers (names in any case); empty for anything else.
std::optional<Service> ParseAnswer(std::string_view packet);

// Sends the request and returns the answers in arrival order (at most kMaxAnswers).
Result<std::vector<Service>> Search(const SearchParams& p);

}  // namespace tessivar::ssdp
