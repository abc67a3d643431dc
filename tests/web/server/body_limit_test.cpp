// A handler that takes a body of limited size: within the limit it gets the body; past it,
// declared or chunked, it gets ErrBodyTooLarge (text kBodyTooLarge) without the rest being
// read, and the connection is closed after the reply.
#include <gtest/gtest.h>
#include <httplib.h>

#include "../web_test_util.hpp"
#include "web/server/context.hpp"

namespace tessivar::server {
namespace {

TEST(BodyLimit, WithinAndPastTheLimit) {
  testing::LiveServer ls;
  ls.s.Root().POST("/limited", [](Context& c) -> Status {
    Result<std::string> b = c.Body(10);
    if (!b) return c.String(b.error().Kind() == ErrorKind::kTooLarge ? 413 : 500, b.error().Message());
    return c.String(200, *b);
  });
  ls.start();
  auto c = ls.client();

  auto fits = c->Post("/limited", "0123456789", "application/octet-stream");
  ASSERT_TRUE(fits);
  EXPECT_EQ(fits->status, 200);
  EXPECT_EQ(fits->body, "0123456789");

  auto declared = c->Post("/limited", std::string(1 << 20, 'x'), "application/octet-stream");
  ASSERT_TRUE(declared);
  EXPECT_EQ(declared->status, 413);
  EXPECT_EQ(declared->body, kBodyTooLarge);

  // Chunked: the length shows only as the body arrives.
  size_t sent = 0;
  auto chunked = c->Post(
      "/limited",
      [&](size_t, httplib::DataSink& sink) {
        if (sent >= 64) {
          sink.done();
          return true;
        }
        sent += 8;
        return sink.write("abcdefgh", 8);
      },
      "application/octet-stream");
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);
  EXPECT_EQ(chunked->body, kBodyTooLarge);

  // The server goes on with the next request on a fresh connection.
  auto again = c->Post("/limited", "abc", "application/octet-stream");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "abc");
}

// Handlers tell a body past its limit from other read failures by identity and by kind,
// however they wrap it, and the wrapped texts read as before.
TEST(BodyLimit, TooLargeIsKnownThroughWrapping) {
  testing::LiveServer ls;
  // Reads the body once per limit in "limits" and answers, for the last failure, one line per
  // wrapping: 1 or 0 for Is(ErrBodyTooLarge()), the kind, then the text.
  ls.s.Root().POST("/limited", [](Context& c) -> Status {
    const std::string limits = c.Query("limits");
    Result<std::string> b = std::string();
    for (size_t at = 0; at < limits.size();) {
      size_t end = limits.find(',', at);
      if (end == std::string::npos) end = limits.size();
      b = c.Body(std::stoull(limits.substr(at, end - at)));
      at = end + 1;
    }
    if (b) return c.String(200, *b);
    const Error& e = b.error();
    const Error wrapped[] = {e, Error::Wrap("reading data failed: ", e),
                             Error::Wrap("slice: ", Error::Wrap("reading data failed: ", e), " (multi)")};
    std::string out;
    for (const Error& w : wrapped)
      out += (w.Is(ErrBodyTooLarge()) ? "1 " : "0 ") + std::string(KindName(w.Kind())) + ": " + w.Message() + "\n";
    return c.String(413, out);
  });
  ls.start();

  const std::string large(kBodyTooLarge);
  auto lines = [](bool is, const std::string& kind, const std::string& text) {
    const std::string n = (is ? "1 " : "0 ") + kind + ": ";
    return n + text + "\n" + n + "reading data failed: " + text + "\n" + n + "slice: reading data failed: " +
           text + " (multi)\n";
  };
  struct Case {
    const char* name;
    const char* limits;
    size_t size;
    bool chunked;
    std::string want;
  } cases[] = {
      {"declared", "10", 1 << 20, false, lines(true, "too large", large)},
      {"chunked", "10", 64, true, lines(true, "too large", large)},
      // Read whole first, then asked again with a smaller limit.
      {"already read", "100,10", 20, false, lines(true, "too large", large)},
      // A second read after a refused one is another failure, and our own.
      {"read again", "10,10", 1 << 20, false, lines(false, "internal", "request body already read")},
      {"fits", "10", 10, false, std::string(10, 'x')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cl = ls.client();
    const std::string path = std::string("/limited?limits=") + c.limits;
    const std::string body(c.size, 'x');
    size_t sent = 0;
    auto r = c.chunked ? cl->Post(
                             path,
                             [&](size_t, httplib::DataSink& sink) {
                               if (sent >= body.size()) {
                                 sink.done();
                                 return true;
                               }
                               sent += 8;
                               return sink.write("abcdefgh", 8);
                             },
                             "application/octet-stream")
                       : cl->Post(path, body, "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, c.want);
  }
}

}  // namespace
}  // namespace tessivar::server
