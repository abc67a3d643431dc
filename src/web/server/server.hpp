// The local HTTP server: it listens on the loopback interfaces only (127.0.0.1 and ::1, one
// port), refuses requests whose Host header names another host (a page on the web must not
// reach the API by DNS rebinding), routes every request through our router, and turns handler
// failures into error replies.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "web/server/context.hpp"
#include "web/server/fileset.hpp"
#include "web/server/router.hpp"

namespace tessivar::server {

// Requests served at once at most; long handlers and progress polls run side by side. Threads
// start as connections need them.
inline constexpr size_t kServerThreads = 512;
// Read and write time-out of a connection.
inline constexpr int kTimeoutSeconds = 600;

class Server {
 public:
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  Router& Routes();
  // A route group at the server's root (prefix "" and no middleware) or under a prefix.
  Group Root();
  Group NewGroup(std::string prefix, std::vector<Middleware> mw = {});

  // Binds the loopback interfaces on the port (0: one that the system picks) and returns the
  // port. A port already in use is an error; ::1 is skipped on a machine without IPv6.
  Result<int> Listen(int port);
  int Port() const;
  // Serves until Stop (blocking), or in background tasks.
  void Serve();
  void Start();
  void Stop();

  // Whether a Host header names this server (localhost, 127.0.0.1 or [::1], with its port).
  bool HostAllowed(std::string_view host) const;

  // Requests from other web sites are refused (an Origin that is not this server's, or
  // Sec-Fetch-Site "cross-site"), except GET and HEAD of the raw paths allowed here.
  void AllowCrossSite(std::string rawPath);
  // The time a client has for its request line and headers (tests shorten it); set before
  // Listen.
  void SetHeaderDeadline(std::chrono::milliseconds d);

 private:
  struct Impl;
  std::unique_ptr<Impl> i_;
};

using Installer = std::function<void(Server&)>;

struct PortChoice {
  std::string port;  // the text of the port, "0" to let the system pick one
  bool fromCommandLine = false;
};
// The first argument when it is a decimal integer above 0 (kept as given), else "0".
PortChoice portSelection(const std::vector<std::string>& args);

// Starts the process-wide scheduler that expires old tasks every 60 seconds (tag
// "Monitoring"), once.
void EditorCron();

// Starts the web server: the scheduler, the routes of every installer in order, the web
// application under "/public/" (from the folder "embedded/assets" when an entry "dev" exists
// in the working folder), and the listening socket, bound before the port is returned. With a
// port on the command line it serves in the foreground first and returns only when serving
// ends. Fails when the port cannot be bound (a port in use) or the application is missing.
Result<std::string> WebServer(const FileSet& files, const std::vector<Installer>& installers,
                              const std::vector<std::string>& args);

}  // namespace tessivar::server
