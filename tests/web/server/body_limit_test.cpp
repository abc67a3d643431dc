// A handler that takes a body of limited size: within the limit it gets the body; past it,
// declared or chunked, it gets kBodyTooLarge without the rest being read, and the connection
// is closed after the reply.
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
    if (!b) return c.String(413, b.error().Message());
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

}  // namespace
}  // namespace tessivar::server
