// Linux glue of the window: the browser's usual install paths and PATH, the question through
// zenity or kdialog (on standard error when neither can show it), xdg-open for addresses.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "web/appwindow/appwindow.hpp"

extern char** environ;

namespace tessivar::appwindow::platform {
namespace {

std::string onPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  return FindBrowser(BrowserSearch{{}, {}, {name}, path ? path : ""});
}

// Starts argv[0] with the arguments (no shell), standard input empty; the child's id or -1.
pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// The exit status, or -1 when it did not run or did not exit normally.
int run(const std::vector<std::string>& argv) {
  const pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool hasDisplay() {
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* d = std::getenv(v);
    if (d && *d) return true;
  }
  return false;
}

}  // namespace

BrowserSearch DefaultSearch() {
  const char* path = std::getenv("PATH");
  return BrowserSearch{
      {},
      {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/usr/bin/chromium", "/usr/bin/chromium-browser"},
      {"google-chrome-stable", "google-chrome", "chromium", "chromium-browser"},
      path ? path : "",
  };
}

bool messageBox(const std::string& title, const std::string& text) {
  if (hasDisplay()) {
    // Exit status 0 is yes and 1 no for both; anything else means no dialog was shown.
    int rc = -1;
    if (std::string z = onPath("zenity"); !z.empty()) {
      rc = run({z, "--question", "--no-markup", "--title=" + title, "--text=" + text});
    } else if (std::string k = onPath("kdialog"); !k.empty()) {
      rc = run({k, "--title", title, "--yesno", text});
    }
    if (rc == 0 || rc == 1) return rc == 0;
  }
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  return false;
}

void OpenUrl(const std::string& url) {
  const std::string opener = onPath("xdg-open");
  if (opener.empty()) return;
  // Some handlers stay until the page is closed: the opener is started by a child that ends
  // at once, so the system adopts and reaps it and nothing of ours waits for it.
  std::vector<char*> argv{const_cast<char*>(opener.c_str()), const_cast<char*>(url.c_str()), nullptr};
  const pid_t child = ::fork();
  if (child < 0) return;
  if (child == 0) {
    // Only async-signal-safe calls until the exec.
    if (::fork() == 0) {
      const int in = ::open("/dev/null", O_RDONLY);
      if (in >= 0) ::dup2(in, 0);
      ::execve(argv[0], argv.data(), environ);
      ::_exit(127);
    }
    ::_exit(0);
  }
  int status;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

std::vector<std::string> ExtraBrowserFlags() {
  // The browser refuses to start as root with its sandbox on; a normal user keeps it.
  if (::geteuid() == 0) return {"--no-sandbox"};
  return {};
}

}  // namespace tessivar::appwindow::platform
