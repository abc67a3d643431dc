// Memory of the mesh upload road: a mesh buffer of 1,000,000 triangles (48 MB) posted as a
// multipart form part to a local server, whose handler decodes it either as the editor does
// (the spooled part parsed where it lies) or by reading the spooled part back whole first.
// Prints, per road, the median over the runs of the handler's time and of its peak private
// memory above what the process held when the handler began (sampled every millisecond).
//
//   upload_bench [triangles] [runs]
#include <httplib.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench_util.hpp"
#include "core/mlog/mlog.hpp"
#include "web/server/server.hpp"
#include "web/upload/upload.hpp"

using namespace tessivar;

namespace {

void putU32(std::string& b, uint32_t v) {
  char c[4];
  std::memcpy(c, &v, 4);  // the buffer is little-endian, as every machine this builds for
  b.append(c, 4);
}

// A strip of n triangles climbing in z, each with its own three vertices.
std::string meshBuffer(uint32_t n) {
  std::string b;
  b.reserve(size_t(n) * 48 + 8);
  putU32(b, n * 12);
  for (uint32_t i = 0; i < 3 * n; ++i) putU32(b, i);
  putU32(b, n * 36);
  for (uint32_t i = 0; i < n; ++i) {
    const float x = float(i % 1000) * 0.1f, z = float(i / 1000) * 0.05f;
    const float v[9] = {x, 0, z, x + 0.1f, 0, z, x, 0.1f, z + 0.05f};
    b.append(reinterpret_cast<const char*>(v), sizeof v);
  }
  return b;
}

struct Sample {
  double ms = 0;
  double peakMiB = 0;
  uint32_t triangles = 0;
};

// Runs road while a sampler reads the private memory: the peak above the start, in MiB.
template <typename Road>
Sample measure(Road&& road) {
  malloc_trim(0);
  const long base = bench::ProcStatusKiB("RssAnon:");
  std::atomic<bool> done{false};
  std::atomic<long> peak{base};
  std::thread sampler([&] {
    while (!done.load()) {
      peak = std::max(peak.load(), bench::ProcStatusKiB("RssAnon:"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto t0 = std::chrono::steady_clock::now();
  const uint32_t tris = road();
  const auto t1 = std::chrono::steady_clock::now();
  peak = std::max(peak.load(), bench::ProcStatusKiB("RssAnon:"));
  done = true;
  sampler.join();
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), double(peak - base) / 1024, tris};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const uint32_t n = argc > 1 ? uint32_t(std::max(1, std::atoi(argv[1]))) : 1'000'000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  mlog::SetSink([](std::string_view) {});  // keep the figures readable
  std::vector<Sample> mapped, whole;
  server::Server s;
  s.Root().POST("/mapped", [&](server::Context& c) -> Status {
    mapped.push_back(measure([&]() -> uint32_t {
      Result<mesh::Mesh> m = upload::AsMeshBuffer(c, "input");
      return m ? m->Tris->Count() : 0;
    }));
    return c.String(200, "ok");
  });
  s.Root().POST("/whole", [&](server::Context& c) -> Status {
    whole.push_back(measure([&]() -> uint32_t {
      // The road before: the spooled part read back into memory, then parsed.
      (void)c.ParseMultipartForm(0);
      Result<std::string> b = upload::AsBytes(c, "input");
      if (!b) return 0;
      Result<mesh::Mesh> m = mesh::ParseMesh(*b);
      return m ? m->Tris->Count() : 0;
    }));
    return c.String(200, "ok");
  });
  auto port = s.Listen(0);
  if (!port) {
    std::fprintf(stderr, "listen: %s\n", port.error().what());
    return 1;
  }
  s.Start();
  const std::string body = meshBuffer(n);
  httplib::Client client("127.0.0.1", *port);
  client.set_read_timeout(std::chrono::seconds(300));
  client.set_write_timeout(std::chrono::seconds(300));
  bool ok = true;
  for (int r = 0; r < runs; ++r)
    for (const char* road : {"/mapped", "/whole"}) {
      auto res = client.Post(road, httplib::MultipartFormDataItems{{"input", body, "blob", ""}});
      ok &= res && res->status == 200;
    }
  s.Stop();
  std::printf("mesh buffer of %u triangles, %.1f MiB, %d runs a road\n", n, double(body.size()) / 1048576, runs);
  for (auto& [name, v] : {std::pair<const char*, std::vector<Sample>&>{"parsed from the spooled file", mapped},
                          {"read back whole, then parsed", whole}}) {
    std::vector<double> ms, mib;
    bool all = !v.empty();
    for (const Sample& x : v) {
      ms.push_back(x.ms);
      mib.push_back(x.peakMiB);
      all &= x.triangles == n;
    }
    std::printf("  %-30s %8.1f ms  peak private memory +%7.1f MiB%s\n", name, median(ms), median(mib),
                all ? "" : "  (FAILED)");
    ok &= all;
  }
  return ok ? 0 : 1;
}
