#include "printers/ssdp/ssdp.hpp"

#include <gtest/gtest.h>

#include "../responders.hpp"
#include "printers/agent/discover.hpp"

namespace tessivar::ssdp {
namespace {

TEST(SSDPAnswer, HeadersInAnyCase) {
  auto s = ParseAnswer(
      "HTTP/1.1 200 OK\r\nCache-Control: max-age=1800\r\nlocation:  http://10.0.0.7:8080/device.xml \r\n"
      "SERVER: Linux UPnP/1.0 Obrelux/2\r\nst: upnp:rootdevice\r\nUSN: uuid:1::upnp:rootdevice\r\n\r\n");
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Location, "http://10.0.0.7:8080/device.xml");
  EXPECT_EQ(s->Server, "Linux UPnP/1.0 Obrelux/2");
  EXPECT_EQ(s->Type, "upnp:rootdevice");
  EXPECT_EQ(s->USN, "uuid:1::upnp:rootdevice");
  for (const char* bad : {"", "NOTIFY * HTTP/1.1\r\nHOST: x\r\n\r\n", "HTTP/1.1 404 Not Found\r\n\r\n",
                          "HTTP/1.1 2000 OK\r\n\r\n", "HTTP/1.1 200 OK\r\nno colon here\r\n\r\n",
                          "M-SEARCH * HTTP/1.1\r\n\r\n"})
    EXPECT_FALSE(ParseAnswer(bad)) << bad;
}

TEST(SSDPAnswer, HostFromTheLocation) {
  struct Case {
    const char* server;
    const char* location;
    const char* host;  // "" when the answer is skipped
  };
  const Case cases[] = {
      {"Obrelux/1", "http://10.0.0.7:8080/device.xml", "10.0.0.7:8080"},
      {"obrelux", "http://10.0.0.7:8080/", "10.0.0.7:8080"},
      {"OBRELUX", "http://10.0.0.7:8080", "10.0.0.7:8080"},
      {"x Obrelux y", "http://10.0.0.7:8080/desc/root.xml", "10.0.0.7:8080"},
      {"Obrelux", "http://10.0.0.7:8080device.xml", "10.0.0.7:8080"},
      {"Obrelux", "10.0.0.7:8080", ""},
      {"Obrelux", "http:/10.0.0.7", ""},
      {"Obrelux", "device.xml", ""},
      {"Linux UPnP/1.0 MediaServer", "http://10.0.0.7:8080/device.xml", ""},
      {"", "http://10.0.0.7:8080/device.xml", ""},
  };
  for (const Case& c : cases) {
    Service s;
    s.Server = c.server;
    s.Location = c.location;
    auto h = agent::SSDPHost(s);
    if (*c.host) {
      ASSERT_TRUE(h) << c.location;
      EXPECT_EQ(*h, c.host);
    } else {
      EXPECT_FALSE(h) << c.server << " " << c.location;
    }
  }
}

TEST(SSDPSearch, AnswersInArrivalOrder) {
  printertest::Responder r([](const std::vector<uint8_t>& q) {
    const std::string text(q.begin(), q.end());
    EXPECT_EQ(text.rfind("M-SEARCH * HTTP/1.1\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\nST: upnp:rootdevice\r\n"), std::string::npos);
    EXPECT_NE(text.find("\r\nMAN: \"ssdp:discover\"\r\n"), std::string::npos);
    return std::vector<std::vector<uint8_t>>{
        printertest::Bytes("HTTP/1.1 200 OK\r\nLOCATION: http://a/\r\nSERVER: one\r\n\r\n"),
        printertest::Bytes("garbage"),
        printertest::Bytes("HTTP/1.1 200 OK\r\nLOCATION: http://b/\r\nSERVER: two\r\n\r\n")};
  });
  SearchParams p;
  p.Local = "127.0.0.1:0";
  p.Target = r.Address();
  p.Wait = std::chrono::milliseconds(1000);
  auto got = Search(p);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Server, "one");
  EXPECT_EQ((*got)[1].Server, "two");
}

}  // namespace
}  // namespace tessivar::ssdp
