// Linked into the test binaries that use OpenVDB, in ThreadSanitizer builds only: OpenVDB's
// parallel loops run on the calling thread. TBB's scheduler lives in a library built without
// the checker, so the checker cannot see a task handed to a worker or the wait for it; it
// flags every hand-over (tests/tsan.supp keeps those out of the results), and checking them
// makes a hollowing test take ten minutes instead of seconds. Threads of our own are
// unaffected, and the checker orders accesses by happens-before, not by timing, so their
// races are found as before.
#include <gtest/gtest.h>
#include <oneapi/tbb/global_control.h>

#include <optional>

namespace {

class SerialTbb : public ::testing::Environment {
 public:
  void SetUp() override { control_.emplace(tbb::global_control::max_allowed_parallelism, 1); }
  void TearDown() override { control_.reset(); }

 private:
  std::optional<tbb::global_control> control_;
};

[[maybe_unused]] ::testing::Environment* const kSerialTbb =
    ::testing::AddGlobalTestEnvironment(new SerialTbb);

}  // namespace
