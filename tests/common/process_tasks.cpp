// Linked into every test binary: after the last test the process's background tasks are
// stopped and joined, as the program's entry point does before it returns, so that none is
// left running, or finished but never joined, while the statics go.
#include <gtest/gtest.h>

#include "core/base/task.hpp"

namespace {

class ProcessTasks : public ::testing::Environment {
 public:
  void TearDown() override { tessivar::StopProcessTasks(); }
};

[[maybe_unused]] ::testing::Environment* const kProcessTasks =
    ::testing::AddGlobalTestEnvironment(new ProcessTasks);

}  // namespace
