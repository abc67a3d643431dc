#include "records/monitor/monitor.hpp"

#include <algorithm>

#include "records/glv/glv.hpp"
#include "records/host/host.hpp"

namespace tessivar::monitor {

int64_t UsableCores(const machine::Configuration& c, int64_t bytes) {
  auto h = host::Current();
  const int64_t cpus = std::max(1, h->LogicalCPUs());
  const int64_t memory = h->MemoryTotalMiB();
  if (memory == 0 || bytes == 0) return cpus;
  // A nonsense screen size (negative, or beyond any memory) must not divide by zero.
  const __int128 px = __int128(c.ProjectorWidth) * c.ProjectorHeight * 4 / 1048576;
  const int64_t frame = px < 0 ? 0 : px > INT64_MAX / 2 ? INT64_MAX / 2 : int64_t(px);
  const int64_t spare = memory - bytes / 1048576 - 200;
  const int64_t workers = spare / (frame + 1);
  // Too little memory for even one worker still leaves one: the job must make progress.
  return std::clamp<int64_t>(workers, 1, cpus);
}

int64_t UsableCores(int64_t bytes) { return UsableCores(glv::Get().Config, bytes); }

}  // namespace tessivar::monitor
