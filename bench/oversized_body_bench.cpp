// Peak resident memory of the server while clients send bodies far over what a route takes: a
// 1 GiB file-store save and a 200 MB printer record, each once with its length declared and
// once chunked (the length unknown until the end), and a slicing form whose profile part is
// 50 MB. Prints the peak each adds to the idle server; the bodies are refused before they are
// read whole, so the peaks stay near the few megabytes a route reads before its limit.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "bench_util.hpp"
#include "printers/agent/settings.hpp"
#include "web/editor/editor.hpp"
#include "web/server/server.hpp"

using namespace tessivar;
namespace fs = std::filesystem;

namespace {

// Sends head, then up to total body bytes in pieces (chunked framing when asked) until the
// server stops taking them; returns the reply's status line.
std::string send(int port, const std::string& head, uint64_t total, bool chunked, const std::string& lead = {}) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return "no connection";
  const timeval limit{60, 0};
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  std::string out = head + lead;
  const std::string piece(1 << 20, 'x');
  bool open = ::send(s, out.data(), out.size(), MSG_NOSIGNAL) == ssize_t(out.size());
  for (uint64_t sent = 0; open && sent < total; sent += piece.size()) {
    const std::string part = chunked ? "100000\r\n" + piece + "\r\n" : piece;
    open = ::send(s, part.data(), part.size(), MSG_NOSIGNAL) == ssize_t(part.size());
  }
  char buf[512];
  const ssize_t n = ::recv(s, buf, sizeof buf, 0);
  ::close(s);
  const std::string reply = n > 0 ? std::string(buf, size_t(n)) : std::string("no reply");
  return reply.substr(0, reply.find("\r\n"));
}

}  // namespace

int main() {
  std::string base = (fs::temp_directory_path() / "tessivar-bench-XXXXXX").string();
  if (!::mkdtemp(base.data())) return 1;
  ::setenv("TMPDIR", base.c_str(), 1);
  fs::current_path(base);
  agent::Settings settings;
  settings.WorkDir = base;
  agent::Configure(settings);

  server::Server s;
  editor::EditorRoutes(s);
  auto port = s.Listen(0);
  if (!port) return 1;
  s.Start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(*port) + "\r\n";
  const std::string api(editor::kPrefix);
  const std::string form = "Content-Type: multipart/form-data; boundary=B\r\n";
  const std::string recordPart = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"p.json\"\r\n\r\n";
  struct Case {
    const char* name;
    std::string head;
    uint64_t body;
    bool chunked;
    std::string lead;
  } cases[] = {
      {"file store, 1 GiB declared", "POST " + api + "/file/save/big.json HTTP/1.1\r\n" + host +
                                         "Content-Length: " + std::to_string(uint64_t(1) << 30) + "\r\n\r\n",
       uint64_t(1) << 30, false, ""},
      {"file store, 1 GiB chunked",
       "POST " + api + "/file/save/big.json HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n",
       uint64_t(1) << 30, true, ""},
      {"printer record, 200 MB declared",
       "POST " + api + "/printer/add HTTP/1.1\r\n" + host + form + "Content-Length: 200000000\r\n\r\n", 200000000,
       false, recordPart},
      {"printer record, 200 MB chunked",
       "POST " + api + "/printer/add HTTP/1.1\r\n" + host + form + "Transfer-Encoding: chunked\r\n\r\n", 200000000,
       true, ""},
      {"profile part, 50 MB",
       "POST " + api + "/printer/slice/preview HTTP/1.1\r\n" + host + form + "Content-Length: 52428900\r\n\r\n",
       50 << 20, false, "--B\r\nContent-Disposition: form-data; name=\"profile\"; filename=\"p.json\"\r\n\r\n{\"Title\":\""},
  };
  std::printf("idle server: %ld KiB resident\n", bench::ProcStatusKiB("VmRSS:"));
  for (auto& k : cases) {
    if (k.chunked && !k.lead.empty()) k.lead.clear();
    if (k.chunked && k.head.find("printer/add") != std::string::npos) {
      // The record's part head goes in the first chunk.
      char size[32];
      std::snprintf(size, sizeof size, "%zx\r\n", recordPart.size());
      k.lead = size + recordPart + "\r\n";
    }
    const long before = bench::ProcStatusKiB("VmRSS:");
    bench::ResetPeak();
    const std::string status = send(*port, k.head, k.body, k.chunked, k.lead);
    const long peak = bench::ProcStatusKiB("VmHWM:");
    std::printf("%-34s %-38s peak %7ld KiB over the %ld KiB before\n", k.name, status.c_str(), peak - before, before);
    std::fflush(stdout);
  }
  s.Stop();
  std::error_code ec;
  fs::current_path("/");
  fs::remove_all(base, ec);
  return 0;
}
