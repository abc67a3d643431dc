#include "printers/agent/discover.hpp"

#include <algorithm>

#include "core/base/ascii.hpp"
#include "core/base/task.hpp"
#include "core/mlog/mlog.hpp"
#include "printers/mdns/mdns.hpp"
#include "records/field/store.hpp"

namespace tessivar::agent {
namespace {

void appendNew(std::vector<std::string>& hosts, std::string h) {
  if (std::find(hosts.begin(), hosts.end(), h) == hosts.end()) hosts.push_back(std::move(h));
}

}  // namespace

std::pair<std::vector<std::string>, Status> discoverPrinters(const Settings& s) {
  std::vector<std::string> listed;
  (void)field::LoadFile(s.Path(kNetworkFile), listed);
  if (!listed.empty()) return {std::move(listed), Ok()};
  return SearchObrelux(s);
}

std::pair<std::vector<std::string>, Status> SearchObrelux(const Settings& s) {
  auto [hosts, mst] = SearchMDNS(s);
  if (!mst) mlog::Add("Discovery", mlog::kError, "MDNS Error", mst.error());
  auto [all, sst] = SearchSSDP(s, std::move(hosts));
  if (!sst) mlog::Add("Discovery", mlog::kError, "SSDP Error", sst.error());
  return {std::move(all), sst};
}

std::pair<std::vector<std::string>, Status> SearchMDNS(const Settings& s) {
  Channel<mdns::ServiceEntry> entries(4);
  std::vector<std::string> hosts;
  Status st;
  {
    TaskGroup collector;
    // The channel closes however the query ends, before the collector is joined.
    struct Close {
      Channel<mdns::ServiceEntry>& ch;
      ~Close() { ch.Close(); }
    } close{entries};
    // The collector owns the list until it has taken every answer.
    collector.Start(
        [&] {
          while (auto e = entries.Recv()) {
            if (e->Name.find(kInstanceMark) == std::string::npos) continue;
            appendNew(hosts, e->AddrText() + ":" + std::to_string(e->Port));
          }
        },
        "mdns collector");
    mdns::QueryParams q;
    q.Service = kService;
    q.Domain = "local";
    q.Target = s.MDNSTarget;
    q.Timeout = s.MDNSWait;
    q.Entries = [&](const mdns::ServiceEntry& e) { entries.Send(e); };
    st = mdns::Query(q);
  }
  return {std::move(hosts), st};
}

std::optional<std::string> SSDPHost(const ssdp::Service& answer) {
  const std::string server = LowerAscii(answer.Server);
  if (server.find(kServerMark) == std::string::npos) return std::nullopt;
  std::string loc = answer.Location;
  constexpr std::string_view tail = "device.xml";
  if (loc.size() > 9 && loc.ends_with(tail)) loc.resize(loc.size() - tail.size());
  // The third "/"-separated part: "http:", "", then the address and port.
  size_t start = 0;
  for (int part = 0; part < 2; ++part) {
    const size_t slash = loc.find('/', start);
    if (slash == std::string::npos) return std::nullopt;
    start = slash + 1;
  }
  const size_t end = loc.find('/', start);
  return loc.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::pair<std::vector<std::string>, Status> SearchSSDP(const Settings& s, std::vector<std::string> hosts) {
  ssdp::SearchParams p;
  p.SearchType = "upnp:rootdevice";
  p.Wait = s.SSDPWait;
  p.Local = s.SSDPLocal;
  p.Target = s.SSDPTarget;
  auto answers = ssdp::Search(p);
  if (!answers) return {std::move(hosts), answers.error()};
  for (const ssdp::Service& a : *answers)
    if (auto h = SSDPHost(a)) appendNew(hosts, std::move(*h));
  return {std::move(hosts), Ok()};
}

}  // namespace tessivar::agent
