// A one-shot mDNS querier: one PTR question for a service, sent from an ephemeral port so that
// responders answer by unicast (legacy unicast), and every answer collected for a while.
// Answers are untrusted: each message is parsed with strict bounds, names follow at most
// kMaxJumps compression pointers and only pointers that go backwards, and a message that
// breaks any rule is dropped whole.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace tessivar::mdns {

enum class RRType : uint16_t { kA = 1, kPTR = 12, kTXT = 16, kAAAA = 28, kSRV = 33 };

inline constexpr int kMaxJumps = 16;
inline constexpr size_t kMaxEntries = 1024;

struct Record {
  std::string Name;     // owner name, labels joined by "." without the final dot
  uint16_t Type = 0;
  uint16_t Class = 0;   // the cache-flush bit cleared
  uint32_t TTL = 0;
  std::string Target;   // PTR: the instance name; SRV: the target host
  uint16_t Port = 0;    // SRV
  std::array<uint8_t, 4> A{};  // A
  std::vector<std::string> Text;  // TXT
};

struct Message {
  uint16_t ID = 0;
  uint16_t Flags = 0;
  std::vector<Record> Records;  // answers, authority and additional records in order
  bool IsResponse() const { return (Flags & 0x8000) != 0; }
};

// Parses a whole DNS message; any fault (a count, a length or a pointer past the end, a
// forward or looping pointer, a name over 255 bytes, an A record not 4 bytes long) is an error.
Result<Message> Parse(std::span<const uint8_t> msg);

// The query message: one question for name and type, class IN.
std::vector<uint8_t> BuildQuery(uint16_t id, std::string_view name, RRType type);

// One service instance assembled from the records of the answers.
struct ServiceEntry {
  std::string Name;  // instance name, e.g. "Obrelux 1._obrelux._tcp.local"
  std::string Host;  // SRV target
  std::array<uint8_t, 4> AddrV4{};
  uint16_t Port = 0;
  std::vector<std::string> Info;  // TXT strings

  std::string AddrText() const;
};

struct QueryParams {
  std::string Service;  // "_obrelux._tcp"
  std::string Domain = "local";
  std::string Target = "224.0.0.251:5353";  // IPv4 "address:port"
  std::chrono::milliseconds Timeout{1000};
  // Called once per instance, as soon as its port and IPv4 address are known.
  std::function<void(const ServiceEntry&)> Entries;
};

// Sends the question and collects answers until the time-out; fails only when the query
// cannot be sent. Malformed answers are dropped.
Status Query(const QueryParams& p);

// The entries that a sequence of messages makes, in the order in which they became complete.
class Assembler {
 public:
  explicit Assembler(std::string serviceName) : service_(std::move(serviceName)) {}
  // Adds a message's records; returns the entries completed by it.
  std::vector<ServiceEntry> Add(const Message& m);

 private:
  struct Partial {
    ServiceEntry e;
    bool hasSRV = false, hasA = false, sent = false;
  };
  std::string service_;
  std::vector<Partial> parts_;
  std::vector<std::pair<std::string, std::array<uint8_t, 4>>> hosts_;  // A records seen
};

}  // namespace tessivar::mdns
