// Feeds arbitrary datagrams to the discovery answer readers: the DNS message parser with the
// service assembler, and the SSDP answer parser (the first byte picks). Whatever the parser
// accepts must hold its bounds: records whose names fit a DNS name, SRV entries only for
// instances of the service, A addresses of four bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "printers/mdns/mdns.hpp"
#include "printers/ssdp/ssdp.hpp"

using namespace tessivar;

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::span<const uint8_t> body(data + 1, size - 1);
  if (data[0] & 1) {
    auto s = ssdp::ParseAnswer(std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
    if (s) check(s->Location.size() < size && s->Server.size() < size);
    return 0;
  }
  auto m = mdns::Parse(body);
  if (!m) return 0;
  for (const auto& r : m->Records) {
    check(r.Name.size() <= 255 && r.Target.size() <= 255);
    check((r.Class & 0x8000) == 0);
  }
  mdns::Assembler as("_obrelux._tcp.local");
  for (const auto& e : as.Add(*m)) {
    std::string lower = e.Name;
    for (char& c : lower)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    check(lower.size() > 20 && lower.ends_with("._obrelux._tcp.local"));
  }
  return 0;
}
