// How many slicing workers the machine can afford.
#pragma once

#include <cstdint>

#include "records/machine/machine.hpp"

namespace tessivar::monitor {

// Workers for a job whose workers need bytes of memory each, given the screen of the
// process's machine configuration; at least 1, at most the processor count.
int64_t UsableCores(int64_t bytes);
int64_t UsableCores(const machine::Configuration& c, int64_t bytes);

}  // namespace tessivar::monitor
