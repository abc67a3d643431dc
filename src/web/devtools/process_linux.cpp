// Linux glue of the browser process.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tessivar::devtools {
namespace {

bool openPipe(int fds[2]) { return ::pipe2(fds, O_CLOEXEC) == 0; }

void awaitExit(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace
}  // namespace tessivar::devtools

#include "web/devtools/process_posix.hpp"
