// tessivar: the editor's entry point. It starts the cleanup of an earlier run's temporary
// folders, the local web server, and the browser window on it; the process ends when the
// window closes. With a port as the first argument the server runs in the foreground and no
// window opens while it serves.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/os/os.hpp"
#include "core/base/task.hpp"
#include "records/glv/glv.hpp"
#include "records/network/network.hpp"
#include "slicing/output/files/files.hpp"
#include "web/appwindow/appwindow.hpp"
#include "web/editor/editor.hpp"
#include "web/app/site.hpp"
#include "web/app/upgrade.hpp"
#include "web/editor/preview.hpp"
#include "web/logger/logger.hpp"
#include "web/object/object.hpp"
#include "web/server/server.hpp"
#include "web/setup/tempfiles.hpp"

using namespace tessivar;

namespace {

// Window mode: the browser window on the server's page; returns when the window is gone.
void openWindow(const std::string& port) {
  appwindow::Setup(port, appwindow::StartLog{[] { logger::Prepare(); },
                                             [](std::string_view name, const Error& err) { logger::Record(name, err); }});
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts: few heap arenas, so that the memory of finished jobs goes back.
  os::BoundHeapArenas(os::kHeapArenas);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);

  // The makers' site and the online probe may be aimed elsewhere (a mirror, or a test's fake
  // site on the loopback interface).
  if (const char* base = std::getenv("TESSIVAR_SITE"); base && *base) {
    app::Site site = app::MakersSite();
    site.Base = base;
    if (const char* probe = std::getenv("TESSIVAR_ONLINE_PROBE"); probe && *probe) site.OnlineProbe = probe;
    app::SetMakersSite(site);
  }
  // Start-up of the process-wide records (this also removes the old analytics file).
  glv::Init();
  // The mesh object store starts empty in a fresh folder.
  object::Init();
  // Layer images sent to a networked target go through the host's uploader (it logs failures).
  files::SetPostFile([](const std::string& url, std::vector<uint8_t> body) { (void)network::PostFile(url, std::move(body)); });
  Go(
      [] {
        const std::string_view prefixes[] = {"zuvo-", server::kUploadSpoolPrefix};
        setup::RemoveTempFiles(prefixes);
        for (const char* folder : {"storage", "db"}) (void)setup::RemoveStaleWrites(folder);
      },
      "temp cleanup");

  Result<std::string> port = server::WebServer(server::EmbeddedAssets(), {editor::EditorRoutes}, args);
  if (!port) {
    // Not a window on a port where some other program answers: say why and stop.
    std::fprintf(stderr, "tessivar: %s\n", port.error().what());
    logger::WriteErrorRecord(".", port.error().Message());
    StopProcessTasks();
    return 1;
  }
  openWindow(*port);
  // Preview drawings, update checks and debug uploads still running finish (or time out)
  // before the process goes; then the server, the scheduler and the process's other tasks
  // are stopped and joined, so that none runs while the statics are destroyed.
  editor::BackgroundPreviews().Wait();
  app::BackgroundTasks().Wait();
  StopProcessTasks();
  return 0;
}
