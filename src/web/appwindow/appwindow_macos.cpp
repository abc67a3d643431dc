// macOS glue of the window: the browsers' application bundles, the question through
// osascript and addresses through open.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "web/appwindow/appwindow.hpp"

extern char** environ;

namespace tessivar::appwindow::platform {
namespace {

// Runs argv (found on PATH) and collects its standard output; false when it did not run or
// exited with a non-zero status.
bool run(const std::vector<std::string>& argv, std::string* out) {
  int fds[2];
  if (::pipe(fds) != 0) return false;
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return false;
  }
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0 && out) out->append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

BrowserSearch DefaultSearch() {
  return BrowserSearch{
      {},
      {"/Applications/Google Chrome.app/Contents/MacOS/Google Chrome",
       "/Applications/Google Chrome Canary.app/Contents/MacOS/Google Chrome Canary",
       "/Applications/Chromium.app/Contents/MacOS/Chromium", "/usr/bin/google-chrome-stable",
       "/usr/bin/google-chrome", "/usr/bin/chromium", "/usr/bin/chromium-browser"},
      {},
      {},
  };
}

bool messageBox(const std::string& title, const std::string& text) {
  char script[1024];
  std::snprintf(script, sizeof script,
                "set T to button returned of (display dialog \"%s\" with title \"%s\" buttons {\"No\", \"Yes\"} "
                "default button \"Yes\")",
                text.c_str(), title.c_str());
  std::string out;
  if (!run({"osascript", "-e", script}, &out)) return false;
  const size_t b = out.find_first_not_of(" \t\r\n"), e = out.find_last_not_of(" \t\r\n");
  return b != std::string::npos && out.substr(b, e - b + 1) == "Yes";
}

void OpenUrl(const std::string& url) { (void)run({"open", url}, nullptr); }

std::vector<std::string> ExtraBrowserFlags() { return {}; }

}  // namespace tessivar::appwindow::platform
