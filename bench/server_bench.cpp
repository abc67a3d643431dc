// The local server under many kept-alive clients: 50 clients share 10,000 small GET requests,
// each client on one connection. Prints p50/p99 latency and requests per second.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "web/server/server.hpp"

using namespace tessivar;

// Starts the server on a port it gets from Listen, lets the client threads drain one shared
// request counter, then joins them before merging their latencies. The exit code is 1 if listening
// fails or any request failed.
int main() {
  server::Server s;
  s.Root().GET("/api/editor/v1/progress/:id", [](server::Context& c) { return c.String(200, "42"); });
  auto port = s.Listen(0);
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().what());
    return 1;
  }
  s.Start();

  constexpr int kClients = 50, kRequests = 10'000;
  // fetch_add returns the old value, so tickets 0 to 9,999 are each handed out once; every client
  // overshoots once before leaving its loop.
  std::atomic<int> next{0}, failed{0};
  // Sized before the threads start, so each one appends only to its own element and needs no lock.
  std::vector<std::vector<double>> lat(kClients);
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  // k is captured by value because the loop goes on changing it.
  for (int k = 0; k < kClients; ++k)
    ts.emplace_back([&, k] {
      httplib::Client c("127.0.0.1", *port);
      c.set_keep_alive(true);
      while (next.fetch_add(1) < kRequests) {
        const auto a = std::chrono::steady_clock::now();
        auto r = c.Get("/api/editor/v1/progress/job");
        const auto b = std::chrono::steady_clock::now();
        if (!r || r->status != 200) ++failed;
        // Failed requests are timed too, so they count in the percentiles and the rate.
        lat[k].push_back(std::chrono::duration<double, std::milli>(b - a).count());
      }
    });
  for (auto& t : ts) t.join();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  std::vector<double> all;
  for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
  std::sort(all.begin(), all.end());
  // With 10,000 sorted samples p50 reads index 5,000; the min keeps p = 1 inside the vector.
  auto pct = [&](double p) { return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * all.size()))]; };
  std::printf("%d kept-alive clients, %zu requests: p50 %.3f ms, p99 %.3f ms, %.0f requests/s, %d failed\n", kClients,
              all.size(), pct(0.50), pct(0.99), double(all.size()) / secs, failed.load());
  s.Stop();
  return failed.load() == 0 ? 0 : 1;
}
