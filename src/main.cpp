// tessivar: the editor's entry point. It starts the cleanup of an earlier run's temporary
// folders, the local web server, and the browser window on it; the process ends when the
// window closes. With a port as the first argument the server runs in the foreground and no
// window opens while it serves.
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/task.hpp"
#include "records/glv/glv.hpp"
#include "web/editor/editor.hpp"
#include "web/logger/logger.hpp"
#include "web/server/server.hpp"
#include "web/setup/tempfiles.hpp"

#if __has_include("web/appwindow/appwindow.hpp")
#include "web/appwindow/appwindow.hpp"
#define TESSIVAR_HAS_WINDOW 1
#endif

using namespace tessivar;

namespace {

// Window mode: the browser window on the server's page; returns when the window is gone.
void openWindow(const std::string& port) {
#ifdef TESSIVAR_HAS_WINDOW
  appwindow::Setup(port, appwindow::StartLog{[] { logger::Prepare(); },
                                             [](std::string_view name, const Error& err) { logger::Record(name, err); }});
#else
  // Without the window the server keeps serving; the page is opened by hand.
  logger::Prepare();
  std::printf("tessivar serves http://localhost:%s/public/index.html\n", port.c_str());
  std::fflush(stdout);
  std::mutex mu;
  std::condition_variable cv;
  std::unique_lock lk(mu);
  cv.wait(lk, [] { return false; });
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // Start-up of the process-wide records (this also removes the old analytics file).
  glv::Init();
  Go([] { setup::RemoveTempFiles("zuvo-"); }, "temp cleanup");

  Result<std::string> port = server::WebServer(server::EmbeddedAssets(), {editor::EditorRoutes}, args);
  if (!port) {
    // Not a window on a port where some other program answers: say why and stop.
    std::fprintf(stderr, "tessivar: %s\n", port.error().what());
    logger::WriteErrorRecord(".", port.error().Message());
    return 1;
  }
  openWindow(*port);
  return 0;
}
