#include "printers/mdns/mdns.hpp"

#include <algorithm>
#include <random>

#include "core/base/ascii.hpp"
#include "printers/udp/udp.hpp"

namespace tessivar::mdns {
namespace {

constexpr size_t kHeader = 12;
constexpr size_t kMaxName = 255;

class Reader {
 public:
  explicit Reader(std::span<const uint8_t> m) : m_(m) {}
  size_t Size() const { return m_.size(); }
  const uint8_t* Data() const { return m_.data(); }

  Result<uint16_t> U16(size_t& off) const {
    if (off + 2 > m_.size()) return Error("dns: message cut short");
    const uint16_t v = uint16_t(m_[off] << 8 | m_[off + 1]);
    off += 2;
    return v;
  }
  Result<uint32_t> U32(size_t& off) const {
    if (off + 4 > m_.size()) return Error("dns: message cut short");
    const uint32_t v = uint32_t(m_[off]) << 24 | uint32_t(m_[off + 1]) << 16 |
                       uint32_t(m_[off + 2]) << 8 | m_[off + 3];
    off += 4;
    return v;
  }

  // A possibly compressed name at off; off moves past its own bytes (up to the first
  // pointer). Pointers must go backwards, at most kMaxJumps of them.
  Result<std::string> Name(size_t& off) const {
    std::string out;
    size_t pos = off, wire = 1;
    int jumps = 0;
    bool jumped = false;
    while (true) {
      if (pos >= m_.size()) return Error("dns: name runs past the end");
      const uint8_t len = m_[pos];
      if ((len & 0xC0) == 0xC0) {
        if (pos + 1 >= m_.size()) return Error("dns: name pointer cut short");
        const size_t ptr = size_t(len & 0x3F) << 8 | m_[pos + 1];
        if (++jumps > kMaxJumps) return Error("dns: too many name compression jumps");
        if (ptr >= pos) return Error("dns: name pointer does not point backwards");
        if (!jumped) off = pos + 2;
        jumped = true;
        pos = ptr;
        continue;
      }
      if (len & 0xC0) return Error("dns: unknown label type");
      if (len == 0) {
        if (!jumped) off = pos + 1;
        return out;
      }
      if (pos + 1 + len > m_.size()) return Error("dns: label runs past the end");
      wire += size_t(len) + 1;
      if (wire > kMaxName) return Error("dns: name longer than 255 bytes");
      if (!out.empty()) out += '.';
      out.append(reinterpret_cast<const char*>(m_.data() + pos + 1), len);
      pos += 1 + size_t(len);
    }
  }

 private:
  std::span<const uint8_t> m_;
};

bool endsWithName(std::string_view name, std::string_view suffix) {
  return name.size() > suffix.size() + 1 && name[name.size() - suffix.size() - 1] == '.' &&
         EqualsIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

Status parseRecord(const Reader& r, size_t& off, Record& rec) {
  auto name = r.Name(off);
  if (!name) return name.error();
  rec.Name = std::move(*name);
  auto type = r.U16(off);
  if (!type) return type.error();
  auto cls = r.U16(off);
  if (!cls) return cls.error();
  auto ttl = r.U32(off);
  if (!ttl) return ttl.error();
  auto rdlen = r.U16(off);
  if (!rdlen) return rdlen.error();
  rec.Type = *type;
  rec.Class = uint16_t(*cls & 0x7FFF);
  rec.TTL = *ttl;
  const size_t start = off, end = off + *rdlen;
  if (end > r.Size()) return Error("dns: record data runs past the end");
  size_t p = start;
  switch (RRType(rec.Type)) {
    case RRType::kPTR: {
      auto t = r.Name(p);
      if (!t) return t.error();
      rec.Target = std::move(*t);
      break;
    }
    case RRType::kSRV: {
      p += 4;  // priority, weight
      auto port = r.U16(p);
      if (!port) return port.error();
      rec.Port = *port;
      auto t = r.Name(p);
      if (!t) return t.error();
      rec.Target = std::move(*t);
      break;
    }
    case RRType::kA:
      if (*rdlen != 4) return Error("dns: A record of " + std::to_string(*rdlen) + " bytes");
      std::copy_n(&r.Data()[start], 4, rec.A.begin());
      p = end;
      break;
    case RRType::kTXT:
      while (p < end) {
        const size_t len = r.Data()[p];
        if (p + 1 + len > end) return Error("dns: text runs past its record");
        rec.Text.emplace_back(reinterpret_cast<const char*>(&r.Data()[p + 1]), len);
        p += 1 + len;
      }
      break;
    default:
      p = end;
  }
  if (p > end) return Error("dns: record data longer than its length");
  off = end;
  return Ok();
}

}  // namespace

Result<Message> Parse(std::span<const uint8_t> msg) {
  const Reader r(msg);
  if (msg.size() < kHeader) return Error("dns: message shorter than its header");
  size_t off = 0;
  Message m;
  m.ID = *r.U16(off);
  m.Flags = *r.U16(off);
  const uint16_t qd = *r.U16(off), an = *r.U16(off), ns = *r.U16(off), ar = *r.U16(off);
  // A question takes at least 5 bytes and a record 11: counts that cannot fit are refused
  // before anything is read.
  const size_t body = msg.size() - kHeader;
  if (size_t(qd) * 5 + (size_t(an) + ns + ar) * 11 > body) return Error("dns: counts larger than the message");
  for (int i = 0; i < qd; ++i) {
    auto n = r.Name(off);
    if (!n) return n.error();
    off += 4;
    if (off > msg.size()) return Error("dns: message cut short");
  }
  const size_t records = size_t(an) + ns + ar;
  m.Records.reserve(records);
  for (size_t i = 0; i < records; ++i) {
    Record rec;
    if (Status st = parseRecord(r, off, rec); !st) return st.error();
    m.Records.push_back(std::move(rec));
  }
  return m;
}

std::vector<uint8_t> BuildQuery(uint16_t id, std::string_view name, RRType type) {
  std::vector<uint8_t> q = {uint8_t(id >> 8), uint8_t(id), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  size_t start = 0;
  while (start < name.size()) {
    size_t dot = name.find('.', start);
    if (dot == std::string_view::npos) dot = name.size();
    const size_t len = std::min<size_t>(dot - start, 63);
    q.push_back(uint8_t(len));
    q.insert(q.end(), name.begin() + long(start), name.begin() + long(start + len));
    start = dot + 1;
  }
  q.push_back(0);
  const uint16_t t = uint16_t(type);
  q.insert(q.end(), {uint8_t(t >> 8), uint8_t(t), 0, 1});
  return q;
}

std::string ServiceEntry::AddrText() const {
  return std::to_string(AddrV4[0]) + "." + std::to_string(AddrV4[1]) + "." + std::to_string(AddrV4[2]) +
         "." + std::to_string(AddrV4[3]);
}

std::vector<ServiceEntry> Assembler::Add(const Message& m) {
  const auto part = [&](const std::string& instance) -> Partial* {
    for (Partial& p : parts_)
      if (EqualsIgnoringCase(p.e.Name, instance)) return &p;
    if (parts_.size() >= kMaxEntries) return nullptr;
    parts_.push_back({});
    parts_.back().e.Name = instance;
    return &parts_.back();
  };
  // Pointers first, then what they point at, whatever the order within the message.
  for (const Record& r : m.Records)
    if (r.Type == uint16_t(RRType::kPTR) && EqualsIgnoringCase(r.Name, service_) && endsWithName(r.Target, service_))
      part(r.Target);
  for (const Record& r : m.Records) {
    if (r.Type == uint16_t(RRType::kA)) {
      if (hosts_.size() < kMaxEntries) hosts_.emplace_back(r.Name, r.A);
      continue;
    }
    if (!endsWithName(r.Name, service_)) continue;
    if (r.Type == uint16_t(RRType::kSRV)) {
      if (Partial* p = part(r.Name)) {
        p->e.Host = r.Target;
        p->e.Port = r.Port;
        p->hasSRV = true;
      }
    } else if (r.Type == uint16_t(RRType::kTXT)) {
      if (Partial* p = part(r.Name)) p->e.Info = r.Text;
    }
  }
  std::vector<ServiceEntry> done;
  for (Partial& p : parts_) {
    if (p.sent || !p.hasSRV) continue;
    if (!p.hasA)
      for (const auto& [host, addr] : hosts_)
        if (EqualsIgnoringCase(host, p.e.Host)) {
          p.e.AddrV4 = addr;
          p.hasA = true;
          break;
        }
    if (p.hasA) {
      p.sent = true;
      done.push_back(p.e);
    }
  }
  return done;
}

Status Query(const QueryParams& p) {
  auto target = udp::ParseAddr(p.Target);
  if (!target) return target.error();
  auto sock = udp::Socket::Open();
  if (!sock) return sock.error();
  const udp::Addr any;
  // An ephemeral port (never 5353): responders then answer by unicast to it.
  if (Status st = sock->Bind(any); !st) return st;
  sock->SetMulticast(255);
  std::random_device rd;
  const uint16_t id = uint16_t(rd());
  const std::string service = p.Service + "." + p.Domain;
  const std::vector<uint8_t> q = BuildQuery(id, service, RRType::kPTR);
  if (Status st = sock->SendTo(q, *target); !st) return st;
  Assembler as(service);
  const auto deadline = std::chrono::steady_clock::now() + p.Timeout;
  return sock->ReceiveUntil(deadline, [&](std::span<const uint8_t> data, const udp::Addr&) {
    auto m = Parse(data);
    // Malformed messages and questions of others are dropped; answers carry our id or 0.
    if (!m || !m->IsResponse() || (m->ID != 0 && m->ID != id)) return true;
    for (const ServiceEntry& e : as.Add(*m))
      if (p.Entries) p.Entries(e);
    return true;
  });
}

}  // namespace tessivar::mdns
