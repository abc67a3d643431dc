// Resident memory of a process at rest after slicing work, against the same process fresh: 12
// rounds of 8 slicing jobs started at once (a 20,000-facet sphere, 10 mm tall, at 50 um on a
// 4K screen, the default resin settings otherwise), each round waited for. Prints the resident
// size of the fresh process, the peak, the size at rest after each round, and the ratio of the
// last to the fresh one. The process bounds its heap arenas as the program does; with the
// argument "unbounded" it keeps the C library's default, for comparison.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "bench_util.hpp"
#include "core/os/os.hpp"
#include "printers/agent/remote.hpp"
#include "printers/agent/settings.hpp"

using namespace tessivar;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) != "unbounded") os::BoundHeapArenas(os::kHeapArenas);  // as the program starts
  std::string base = (fs::temp_directory_path() / "tessivar-bench-XXXXXX").string();
  if (!::mkdtemp(base.data())) return 1;
  ::setenv("TMPDIR", base.c_str(), 1);
  agent::Settings settings;
  settings.WorkDir = base;
  agent::Configure(settings);

  const machine::Configuration cfg = bench::Screen4K();
  profile::Struct resin;
  resin.ProfileID = 1;
  resin.Title = "Bench resin";
  resin.Depth = 50;
  resin.CureTime = 8;
  resin.FillColor = "#ffffff";
  resin.IgnoreMask = 1;
  const mesh::Mesh model = bench::UvSphere(101, 100, 5.0f);

  const long fresh = bench::ProcStatusKiB("VmRSS:");
  bench::ResetPeak();
  std::printf("fresh: %ld KiB resident; model of %u facets\n", fresh, model.Count());
  long last = fresh;
  const char* roundsEnv = std::getenv("TESSIVAR_BENCH_ROUNDS");
  const int rounds = roundsEnv && std::atoi(roundsEnv) > 0 ? std::atoi(roundsEnv) : 12;
  for (int round = 1; round <= rounds; ++round) {
    for (int job = 0; job < 8; ++job) {
      auto r = agent::MeshSlicePreview("bench-" + std::to_string(round) + "-" + std::to_string(job), "", cfg, model,
                                       resin);
      if (!r) return std::fprintf(stderr, "slice: %s\n", r.error().what()), 1;
    }
    agent::WaitBackgroundSlices();
    last = bench::ProcStatusKiB("VmRSS:");
    os::ReleaseFreeMemory();
    std::printf("round %2d: %ld KiB resident at rest (%ld KiB after one more trim)\n", round, last,
                bench::ProcStatusKiB("VmRSS:"));
    std::fflush(stdout);
  }
  const long peak = bench::ProcStatusKiB("VmHWM:");
  std::printf("peak: %ld KiB; at rest after 12 rounds: %ld KiB = %.2f x the fresh process\n", peak, last,
              double(last) / double(fresh));
  std::error_code ec;
  fs::remove_all(base, ec);
  return 0;
}
