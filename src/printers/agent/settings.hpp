// Where the printer link finds its files and its peers. The defaults are the system's own;
// tests point the working folder, the HTTP client and the discovery targets elsewhere.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "records/network/network.hpp"

namespace tessivar::agent {

struct Settings {
  // The working folder that holds "db/" and "network.json"; empty: the process's own.
  std::string WorkDir;
  // The HTTP client towards printer hosts; empty: libcurl.
  std::shared_ptr<network::Client> Client;
  // Time-out of each settings, estimate and mask request to a printer host.
  std::chrono::milliseconds FetchTimeout{10000};
  // An upload to a printer host fails when it has sent nothing and heard nothing for this long
  // (the upload itself has no time-out: a large job on a slow network takes what it takes).
  std::chrono::milliseconds UploadStall{120000};
  // Discovery: where the one mDNS query and the SSDP search go, and how long answers are
  // collected. Addresses are IPv4 "address:port".
  std::string MDNSTarget = "224.0.0.251:5353";
  std::chrono::milliseconds MDNSWait{1000};
  std::string SSDPTarget = "239.255.255.250:1900";
  std::string SSDPLocal = "0.0.0.0:12218";
  std::chrono::milliseconds SSDPWait{3000};

  // The path of a file given relative to the working folder.
  std::string Path(const std::string& rel) const {
    return WorkDir.empty() ? rel : WorkDir + "/" + rel;
  }
  network::Client& HTTP() const;
};

// The process-wide settings (a copy); Configure replaces them.
Settings Current();
void Configure(Settings s);

}  // namespace tessivar::agent
