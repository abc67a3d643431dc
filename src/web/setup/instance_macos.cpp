/*
 * Supplies the nanosecond status change time that BornAt returns on macOS.
 */
#include "web/setup/instance_posix.hpp"

namespace tessivar::setup {

int64_t ChangeTime(const struct stat& st) {
  return int64_t(st.st_ctimespec.tv_sec) * 1000000000 + st.st_ctimespec.tv_nsec;
}

}  // namespace tessivar::setup
