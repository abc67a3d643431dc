// The requests that the system makes of a printer host: its machine configuration, its resin
// profiles, a print-time estimate, its light mask and the upload of a job. Every reply is
// untrusted: a status outside 2xx is a failure and bodies are size-capped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "printers/agent/settings.hpp"
#include "records/machine/machine.hpp"
#include "records/profile/profile.hpp"

namespace tessivar::agent {

inline constexpr size_t kMaxJSONBody = size_t(16) << 20;
inline constexpr size_t kMaxMaskBody = size_t(64) << 20;

// A host text split into its two parts.
struct HostAddr {
  std::string Address;  // a host name or a dotted IPv4 address
  std::string Port;     // decimal, 1 to 65535
};

// Checks that host is exactly "<name or IPv4>:<port>" before any URL is built from it; the
// failure names the text ("bad printer host \"...\"").
Result<HostAddr> ParseHost(std::string_view host);

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~), so a value
// stays one path segment.
std::string PercentEncode(std::string_view s);

// "http://" + host + "/" + path (a leading "/" of path is not doubled); the host is checked.
Result<std::string> HostURL(std::string_view host, std::string_view path);

// GET of a path with the fetch time-out; the body of a 2xx reply of at most maxBody bytes.
Result<std::string> Fetch(const Settings& s, std::string_view host, std::string_view path,
                          size_t maxBody);

Status FetchMachine(const Settings& s, std::string_view host, machine::Configuration& out);
Status FetchProfiles(const Settings& s, std::string_view host, std::vector<profile::Struct>& out);
Result<std::string> FetchEstimate(const Settings& s, std::string_view host,
                                  std::string_view profileID, std::string_view height);
Result<std::string> FetchMask(const Settings& s, std::string_view host);

// POSTs a job's multipart body to the host's upload path, with no time-out; a status outside
// 2xx is a failure. The reply's body is not read further. The upload ends early, with the
// reason "request canceled", when the task id is cancelled, and when nothing moved for the
// settings' UploadStall.
Status PostPlate(const Settings& s, std::string_view host, std::string_view body,
                 const std::string& contentType, const std::string& taskID = "");

}  // namespace tessivar::agent
