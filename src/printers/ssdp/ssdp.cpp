#include "printers/ssdp/ssdp.hpp"

#include <algorithm>

#include "core/base/ascii.hpp"
#include "printers/udp/udp.hpp"

namespace tessivar::ssdp {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string Request(const SearchParams& p) {
  const long mx = std::max<long>(1, long(p.Wait.count() / 1000));
  return "M-SEARCH * HTTP/1.1\r\n"
         "HOST: 239.255.255.250:1900\r\n"
         "MAN: \"ssdp:discover\"\r\n"
         "MX: " + std::to_string(mx) + "\r\n"
         "ST: " + p.SearchType + "\r\n\r\n";
}

std::optional<Service> ParseAnswer(std::string_view packet) {
  size_t eol = packet.find('\n');
  if (eol == std::string_view::npos) return std::nullopt;
  const std::string_view status = trim(packet.substr(0, eol));
  // "HTTP/1.1 200 OK" (any minor version, any reason text)
  if (status.rfind("HTTP/1.", 0) != 0 || status.size() < 12 || status.substr(8, 4) != " 200" ||
      (status.size() > 12 && status[12] != ' '))
    return std::nullopt;
  Service s;
  size_t pos = eol + 1;
  while (pos < packet.size()) {
    eol = packet.find('\n', pos);
    const std::string_view line = trim(packet.substr(pos, eol == std::string_view::npos ? packet.npos : eol - pos));
    pos = eol == std::string_view::npos ? packet.size() : eol + 1;
    if (line.empty()) break;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string name = LowerAscii(trim(line.substr(0, colon)));
    const std::string value(trim(line.substr(colon + 1)));
    if (name == "st") s.Type = value;
    else if (name == "usn") s.USN = value;
    else if (name == "location") s.Location = value;
    else if (name == "server") s.Server = value;
  }
  return s;
}

Result<std::vector<Service>> Search(const SearchParams& p) {
  auto local = udp::ParseAddr(p.Local, true);
  if (!local) return local.error();
  auto target = udp::ParseAddr(p.Target);
  if (!target) return target.error();
  auto sock = udp::Socket::Open();
  if (!sock) return sock.error();
  if (Status st = sock->Bind(*local); !st) return st.error();
  sock->SetMulticast(2);
  const std::string req = Request(p);
  if (Status st = sock->SendTo({reinterpret_cast<const uint8_t*>(req.data()), req.size()}, *target); !st)
    return st.error();
  std::vector<Service> out;
  Status st = sock->ReceiveUntil(std::chrono::steady_clock::now() + p.Wait,
                                 [&](std::span<const uint8_t> d, const udp::Addr&) {
                                   auto s = ParseAnswer({reinterpret_cast<const char*>(d.data()), d.size()});
                                   if (s) out.push_back(std::move(*s));
                                   return out.size() < kMaxAnswers;
                                 });
  if (!st) return st.error();
  return out;
}

}  // namespace tessivar::ssdp
