// macOS glue of the browser process: no pipe2, and the exit is watched with kqueue, which
// leaves the child unreaped like waitid's WNOWAIT does on Linux.
#include <fcntl.h>
#include <sys/event.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace tessivar::devtools {
namespace {

bool openPipe(int fds[2]) {
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
}

void awaitExit(pid_t pid) {
  const int kq = ::kqueue();
  if (kq >= 0) {
    struct kevent ev;
    EV_SET(&ev, pid, EVFILT_PROC, EV_ADD | EV_ONESHOT, NOTE_EXIT, 0, nullptr);
    if (::kevent(kq, &ev, 1, nullptr, 0, nullptr) == 0) {
      struct kevent out;
      while (::kevent(kq, nullptr, 0, &out, 1, nullptr) < 0 && errno == EINTR) {
      }
    }
    // ESRCH from registering: the child has already ended.
    ::close(kq);
    return;
  }
  siginfo_t info{};
  while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

}  // namespace
}  // namespace tessivar::devtools

#include "web/devtools/process_posix.hpp"
