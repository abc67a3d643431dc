/*
 * Runs the printer search against local responders whose handlers return the mDNS and SSDP packets
 * a test wants to see. The fixture points the shared settings at both responders, and a test calls
 * that step before it searches. Results are compared as host:port texts, while the question and
 * request counters show which network steps really ran.
 */
#include "printers/agent/discover.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "../fixture.hpp"
#include "../responders.hpp"
#include "core/mlog/mlog.hpp"
#include "printers/agent/printer.hpp"

namespace tessivar::agent {
namespace {

using printertest::Bytes;
using printertest::PrinterAnswer;
using printertest::Responder;
using namespace std::chrono_literals;

std::vector<std::vector<uint8_t>> SSDPAnswers(const std::vector<std::pair<std::string, std::string>>& a) {
  std::vector<std::vector<uint8_t>> out;
  for (const auto& [server, location] : a)
    out.push_back(Bytes("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: " + location +
                        "\r\nSERVER: " + server + "\r\nST: upnp:rootdevice\r\n\r\n"));
  return out;
}

// Reads the DNS message ID from the first two bytes, high byte first, so 0x12 0x34 gives 0x1234.
// The handlers hand it on so that an answer carries the ID of its question. The packet must hold
// at least two bytes.
uint16_t QueryID(const std::vector<uint8_t>& q) { return uint16_t(q[0] << 8 | q[1]); }

class Discovery : public printertest::PrinterTest {
 protected:
  // The settings take effect through Apply, so a test that edits them afterwards has to apply them
  // again.
  void Point(const Responder& mdns, const Responder& ssdp) {
    settings.MDNSTarget = mdns.Address();
    settings.SSDPTarget = ssdp.Address();
    settings.MDNSWait = 1000ms;
    settings.SSDPWait = 1000ms;
    Apply();
  }
};

TEST_F(Discovery, BothSearchesInOrderWithFiltersAndNoDuplicates) {
  Responder mdns([](const std::vector<uint8_t>& q) {
    std::vector<std::vector<uint8_t>> out;
    for (auto& p : PrinterAnswer(QueryID(q), "Obrelux B", "b", {10, 0, 0, 8}, 9090)) out.push_back(p);
    for (auto& p : PrinterAnswer(QueryID(q), "Other printer", "o", {10, 0, 0, 99}, 1)) out.push_back(p);
    for (auto& p : PrinterAnswer(QueryID(q), "Obrelux A", "a", {10, 0, 0, 7}, 8080)) out.push_back(p);
    for (auto& p : PrinterAnswer(QueryID(q), "Obrelux A again", "a2", {10, 0, 0, 7}, 8080)) out.push_back(p);
    return out;
  });
  Responder ssdp([](const std::vector<uint8_t>&) {
    return SSDPAnswers({{"Linux Obrelux/1", "http://10.0.0.7:8080/device.xml"},  // found by mDNS too
                        {"Linux MediaServer", "http://10.0.0.50:80/device.xml"},
                        {"obrelux", "10.0.0.51"},
                        {"OBRELUX", "http://10.0.0.9:80/"}});
  });
  Point(mdns, ssdp);
  auto [hosts, st] = discoverPrinters(Current());
  EXPECT_TRUE(st) << st.error().Message();
  EXPECT_EQ(hosts, (std::vector<std::string>{"10.0.0.8:9090", "10.0.0.7:8080", "10.0.0.9:80"}));
}

TEST_F(Discovery, HostListFileReplacesTheSearch) {
  Responder mdns([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; });
  Responder ssdp([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; });
  Point(mdns, ssdp);
  UseHosts({"10.0.0.5:8080"});
  auto [hosts, st] = discoverPrinters(Current());
  EXPECT_TRUE(st);
  EXPECT_EQ(hosts, std::vector<std::string>{"10.0.0.5:8080"});
  // The sum is zero only if neither search asked a question, since the counters do not go below
  // zero.
  EXPECT_EQ(mdns.Questions() + ssdp.Questions(), 0) << "nothing is sent";
  // An empty list searches; no printer anywhere is an empty list and no failure.
  UseHosts({});
  std::tie(hosts, st) = discoverPrinters(Current());
  EXPECT_TRUE(st);
  EXPECT_TRUE(hosts.empty());
  EXPECT_EQ(mdns.Questions(), 1);
  EXPECT_EQ(ssdp.Questions(), 1);
}

TEST_F(Discovery, AFailedSSDPSearchSkipsTheDetails) {
  printertest::FakeHost printer;
  const uint16_t port = uint16_t(printer.Port());
  Responder mdns([port](const std::vector<uint8_t>& q) {
    return PrinterAnswer(QueryID(q), "Obrelux", "p", {127, 0, 0, 1}, port);
  });
  Responder ssdp([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; });
  Point(mdns, ssdp);
  // The SSDP search's own port is taken (by a socket that does not share its port).
  std::optional<Responder> taken;
  // Held in an optional so that reset() can close the socket in the middle of the test and free
  // the address.
  taken.emplace([](const std::vector<uint8_t>&) { return std::vector<std::vector<uint8_t>>{}; });
  settings.SSDPLocal = taken->Address();
  Apply();
  // Clears the log so that the "SSDP Error" found below comes from this search.
  mlog::ResetForTest();
  auto [hosts, st] = SearchObrelux(Current());
  EXPECT_FALSE(st);
  // The failure does not discard the mDNS find: both come back together.
  EXPECT_EQ(hosts, std::vector<std::string>{"127.0.0.1:" + std::to_string(port)});
  EXPECT_NE(mlog::Display().find("SSDP Error"), std::string::npos);
  EXPECT_TRUE(agent::PrinterList().PrintersArray.empty());
  // The list request after a failed search asks the known printer for nothing.
  EXPECT_EQ(printer.Count("machine"), 0);
  taken.reset();
  // With the port free again the printer that mDNS found is fetched and listed.
  settings.SSDPLocal = "127.0.0.1:0";
  // Port 0 lets the system choose a free port for the SSDP socket.
  Apply();
  Printers list = agent::PrinterList();
  ASSERT_EQ(list.PrintersArray.size(), 1u);
  EXPECT_EQ(list.PrintersArray[0].Type, PrinterType::kDiscovered);
  EXPECT_EQ(printer.Count("machine"), 1);
}

}  // namespace
}  // namespace tessivar::agent
