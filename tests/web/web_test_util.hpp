// A server on a free loopback port for tests, and a client that talks to it.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>

#include "web/server/server.hpp"

namespace tessivar::testing {

struct LiveServer {
  server::Server s;
  int port = 0;

  // Binds and starts serving; the routes may be added before or after.
  void start() {
    auto p = s.Listen(0);
    if (!p) throw std::runtime_error(p.error().Message());
    port = *p;
    s.Start();
  }
  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_read_timeout(10, 0);
    return c;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

}  // namespace tessivar::testing
