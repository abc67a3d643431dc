/*
 * Feeds hand-built DNS messages to the parser, the assembler and the query, and checks what comes
 * out. The DNS builder and PrinterAnswer give the bytes, Parse turns them into records, and
 * Assembler joins the records of one instance into an entry with name, address and port. The last
 * test takes the whole path through Query, against a Responder that answers from its own thread on
 * a loopback UDP socket.
 */
#include "printers/mdns/mdns.hpp"

#include <gtest/gtest.h>

#include "../responders.hpp"

namespace tessivar::mdns {
namespace {

using printertest::DNS;
using printertest::PrinterAnswer;

std::span<const uint8_t> S(const std::vector<uint8_t>& v) { return {v.data(), v.size()}; }

// Two records: the first (of a type that is not read) holds the name "a" and a chain of
// backward pointers in its data; the second's owner points at the chain's end, so reading it
// takes pointers + 1 jumps.
std::vector<uint8_t> Chain(int pointers) {
  // The header takes 12 bytes and the first owner and record head 13 more, so the name "a" starts
  // at offset 25. With pointers = 2, the pointers at 28 and 30 lead to 25 and 28, and the second
  // owner leads to 30: three jumps in all.
  DNS d = DNS::Response(0, 2, 0);
  d.name("x");
  const size_t len = d.head(99);
  size_t prev = d.b.size();
  d.name("a");
  for (int i = 0; i < pointers; ++i) {
    const size_t at = d.b.size();
    d.u16(uint16_t(0xC000 | prev));
    prev = at;
  }
  d.patch(len);
  d.u16(uint16_t(0xC000 | prev));
  // Patched right after the head, the length becomes 0: the second record carries no data.
  d.patch(d.head(99));
  return d.b;
}

TEST(MDNSParse, CompressedAnswerOfAPrinter) {
  const auto pkt = PrinterAnswer(0, "Obrelux 1", "printer", {10, 0, 0, 7}, 8080)[0];
  auto m = Parse(S(pkt));
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_TRUE(m->IsResponse());
  ASSERT_EQ(m->Records.size(), 4u);
  EXPECT_EQ(m->Records[0].Name, "_obrelux._tcp.local");
  EXPECT_EQ(m->Records[0].Target, "Obrelux 1._obrelux._tcp.local");
  EXPECT_EQ(m->Records[1].Name, "Obrelux 1._obrelux._tcp.local");
  EXPECT_EQ(m->Records[1].Target, "printer.local");
  EXPECT_EQ(m->Records[1].Port, 8080);
  EXPECT_EQ(m->Records[1].Class, 1) << "the cache-flush bit is not part of the class";
  EXPECT_EQ(m->Records[2].Text, std::vector<std::string>{"v=10"});
  EXPECT_EQ(m->Records[3].Name, "printer.local");
  EXPECT_EQ(m->Records[3].A, (std::array<uint8_t, 4>{10, 0, 0, 7}));

  Assembler as("_obrelux._tcp.local");
  auto entries = as.Add(*m);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Name, "Obrelux 1._obrelux._tcp.local");
  EXPECT_EQ(entries[0].AddrText(), "10.0.0.7");
  EXPECT_EQ(entries[0].Port, 8080);
  EXPECT_TRUE(as.Add(*m).empty()) << "an instance is reported once";
}

TEST(MDNSParse, EveryCutOfAMessageIsRefused) {
  const auto pkt = PrinterAnswer(0, "Obrelux 1", "printer", {10, 0, 0, 7}, 8080)[0];
  // Runs from the empty message to one byte short of the whole. The header promises four records,
  // so a cut behind it leaves at least one incomplete or missing.
  for (size_t k = 0; k < pkt.size(); ++k) {
    std::vector<uint8_t> cut(pkt.begin(), pkt.begin() + long(k));
    EXPECT_FALSE(Parse(S(cut))) << "cut at " << k;
  }
}

TEST(MDNSParse, HostileMessagesAreRefused) {
  struct Case {
    const char* what;
    std::vector<uint8_t> msg;
  };
  std::vector<Case> cases;
  {  // A name whose pointer points at itself.
    DNS d = DNS::Response(0, 1, 0);
    // The first name follows the 12-byte header, so this pointer sits at offset 12, the very place
    // it leads to.
    d.u16(0xC000 | 12);
    d.head(1);
    cases.push_back({"self pointer", d.b});
  }
  {  // Two names pointing at each other: the second's pointer goes forward.
    DNS d = DNS::Response(0, 1, 0);
    d.u16(0xC000 | 14).u16(0xC000 | 12);
    cases.push_back({"pointer loop", d.b});
  }
  cases.push_back({"17 compression jumps", Chain(16)});
  {
    DNS d = DNS::Response(0, 1, 0);
    d.name("printer.local");
    const size_t len = d.head(1);
    d.u8(10).u8(0).u8(0);
    // The length is patched to the 3 bytes really present, so the record's framing is sound and
    // its size alone is wrong for an IPv4 address.
    d.patch(len);
    cases.push_back({"A record of 3 bytes", d.b});
  }
  {
    DNS d = DNS::Response(0, 1, 0);
    d.name("printer.local");
    // The length claims 400 bytes where 4 follow.
    d.u16(1).u16(1).u32(0).u16(400).u32(0);
    cases.push_back({"record data past the end", d.b});
  }
  {
    DNS d = DNS::Response(0, 60000, 0);
    d.name("a");
    cases.push_back({"count past the message", d.b});
  }
  {
    DNS d = DNS::Response(0, 1, 0);
    std::string longName;
    // Each label keeps within the 63 bytes a label may have, but the whole name takes 5 * 61 + 1 =
    // 306 bytes.
    for (int i = 0; i < 5; ++i) longName += (i ? "." : "") + std::string(60, 'x');
    d.name(longName);
    d.head(1);
    d.u32(0);
    cases.push_back({"name over 255 bytes", d.b});
  }
  {
    DNS d = DNS::Response(0, 1, 0);
    // The top two bits are 01, neither a plain length (00) nor a pointer (11).
    d.u8(0x40).u8(0);
    d.head(1);
    cases.push_back({"unknown label type", d.b});
  }
  {
    DNS d = DNS::Response(0, 1, 0);
    d.name("_obrelux._tcp.local");
    const size_t len = d.head(16);
    d.u8(9).u8('a');
    d.patch(len);
    cases.push_back({"text past its record", d.b});
  }
  for (const Case& c : cases) EXPECT_FALSE(Parse(S(c.msg))) << c.what;

  // One pointer fewer than the refused chain above, so the two together pin the limit at 16 jumps.
  auto ok = Parse(S(Chain(15)));
  ASSERT_TRUE(ok) << "16 jumps are still read: " << ok.error().Message();
  EXPECT_EQ(ok->Records[1].Name, "a");
}

TEST(MDNSQuery, PrintersAnsweringByUnicast) {
  printertest::Responder responder([](const std::vector<uint8_t>& q) {
    // The question: one PTR question for the service.
    auto m = Parse(S(q));
    // An ASSERT would return without a value, which this lambda cannot do, as it must return
    // datagrams.
    EXPECT_TRUE(m);
    const uint16_t id = uint16_t(q[0] << 8 | q[1]);
    std::vector<std::vector<uint8_t>> out;
    out.push_back(printertest::Bytes("not dns at all"));
    DNS loop = DNS::Response(id, 1, 0);
    loop.u16(0xC000 | 12);
    loop.head(1);
    out.push_back(loop.b);
    // An answer with another id must be dropped, so this printer may not show up among the
    // entries.
    for (auto& p : PrinterAnswer(uint16_t(id + 1), "Obrelux 9", "wrongid", {10, 0, 0, 9}, 1)) out.push_back(p);
    for (auto& p : PrinterAnswer(id, "Obrelux 1", "one", {10, 0, 0, 7}, 8080)) out.push_back(p);
    // Id 0 is accepted as well. The A record travels in a datagram of its own, so the entry is
    // complete only once both messages are joined.
    for (auto& p : PrinterAnswer(0, "Obrelux 2", "two", {10, 0, 0, 8}, 9090, true)) out.push_back(p);
    return out;
  });
  std::vector<ServiceEntry> got;
  QueryParams p;
  p.Service = "_obrelux._tcp";
  p.Target = responder.Address();
  p.Timeout = std::chrono::milliseconds(1000);
  p.Entries = [&](const ServiceEntry& e) { got.push_back(e); };
  ASSERT_TRUE(Query(p));
  ASSERT_EQ(responder.Questions(), 1);
  auto q = Parse(S(responder.QuestionList()[0]));
  ASSERT_TRUE(q);
  EXPECT_FALSE(q->IsResponse());
  // Neither the junk nor the looping message ends the query; the printers sent after them are
  // still found, in the order sent.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Name, "Obrelux 1._obrelux._tcp.local");
  EXPECT_EQ(got[0].AddrText() + ":" + std::to_string(got[0].Port), "10.0.0.7:8080");
  EXPECT_EQ(got[1].AddrText() + ":" + std::to_string(got[1].Port), "10.0.0.8:9090");
}

}  // namespace
}  // namespace tessivar::mdns
