// A server on a free loopback port for tests, and a client that talks to it; raw loopback
// sockets for the tests that speak for themselves.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "web/server/server.hpp"

namespace tessivar::testing {

// Starts program with one argument in the folder work, with its own temporary folder tmp (its
// start-up cleanup must not touch anyone else's) and standard error and output to the files;
// returns the child's pid. The child only makes system calls between fork and exec.
inline pid_t StartProgram(const char* program, const std::string& arg, const std::filesystem::path& work,
                          const std::filesystem::path& tmp, const std::string& errPath, const std::string& outPath,
                          const std::vector<std::string>& extraEnv = {}) {
  const std::string tmpdir = "TMPDIR=" + tmp.string();
  std::vector<char*> envp = {const_cast<char*>(tmpdir.c_str())};
  for (const auto& e : extraEnv) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const std::string workDir = work.string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(workDir.c_str()) != 0) ::_exit(127);
    const int e = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int o = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(e, 2);
    ::dup2(o, 1);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg.c_str()), nullptr};
    ::execve(program, argv, envp.data());
    ::_exit(127);
  }
  return pid;
}

// A TCP connection to the port on 127.0.0.1, or -1.
inline int ConnectLoopback(int port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// Sends the request (a head and what follows) over a fresh loopback connection and returns the
// reply read until the server closes; "" when the connection fails. A server that waits for
// more fails the test after 30 s instead of hanging it.
inline std::string RawExchange(int port, const std::string& request) {
  const int s = ConnectLoopback(port);
  if (s < 0) return {};
  const timeval limit{30, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  (void)::send(s, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = ::recv(s, buf, sizeof buf, 0)) > 0;) got.append(buf, size_t(n));
  ::close(s);
  return got;
}

// A free loopback port for a child program to take. It lies below the system's range of
// ephemeral ports: a port from that range is also handed out as the local end of the many
// loopback connections the other tests make, and one of those could take it before the
// child binds it. The port is bound once to see that it is free, then freed again.
inline int FreeLoopbackPort() {
  auto bindable = [](int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ok ? int(ntohs(a.sin_port)) : 0;
  };
  int low = 32768;
  if (std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range"); range >> low) low = std::clamp(low, 1025, 65535);
  if (low > 11000) {
    std::mt19937 pick(std::random_device{}());
    std::uniform_int_distribution<int> under(10000, low - 1);
    for (int tries = 0; tries < 200; ++tries)
      if (int p = bindable(under(pick))) return p;
  }
  return bindable(0);
}

struct LiveServer {
  server::Server s;
  int port = 0;

  // Binds and starts serving; the routes may be added before or after.
  void start() {
    auto p = s.Listen(0);
    if (!p) throw std::runtime_error(p.error().Message());
    port = *p;
    s.Start();
  }
  std::unique_ptr<httplib::Client> client() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_read_timeout(10, 0);
    return c;
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port) + path; }
};

}  // namespace tessivar::testing
