// One accepted connection under the HTTP library's request parser. The library reads every
// request through a Stream; ours gives the request line and headers a deadline and a size cap
// of their own (a client that sends nothing or trickles bytes must not hold a request thread
// for the long body time-out), checks chunked framing as it passes (a negative or huge chunk
// size is refused at once instead of being waited for), keeps read-ahead bytes across the
// requests of a kept-alive connection, and closes the connection when a reply says so (an
// unread body must never be parsed as the next request).
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessivar::server {

// The request line and all header lines together.
inline constexpr size_t kMaxHeaderBlock = 64 * 1024;
// From the first byte awaited for a request to the end of its header block.
inline constexpr std::chrono::milliseconds kHeaderDeadline{10'000};
// How long a kept-alive connection may wait for its next request.
inline constexpr std::chrono::milliseconds kKeepAliveIdle{5'000};
// Requests on one connection before it is closed.
inline constexpr size_t kKeepAliveMaxRequests = 1000;

// What the connection layer refused below the library's parser.
enum class StreamFault { None, HeadTimeout, HeadTooLarge, BadChunk, ChunkTooLarge };

// The reply status for a fault (408, 431, 400, 413), 0 for none.
int FaultStatus(StreamFault f);

// The state of the request being served on this thread: what the connection layer found and
// whether the reply ends the connection. Handlers on the thread reach it through Current().
struct Exchange {
  StreamFault fault = StreamFault::None;
  bool close = false;
  int fd = -1;  // the connection's socket
  static Exchange* Current();
};

struct ConnectionLimits {
  std::chrono::milliseconds headerDeadline = kHeaderDeadline;
  std::chrono::milliseconds keepAliveIdle = kKeepAliveIdle;
  std::chrono::seconds readTimeout{600}, writeTimeout{600};
  uint64_t maxBody = 0;  // the largest chunked body
};

// Serves every request of an accepted socket through `process` (the library's request
// processing: stream, close-after flag, connection-closed out flag) and closes the socket.
// `running` turns false when the server stops; `closing` is called just before the socket is
// closed.
void ServeConnection(int fd, const ConnectionLimits& limits, const std::function<bool()>& running,
                     const std::function<bool(httplib::Stream&, bool, bool&)>& process,
                     const std::function<void(int)>& closing = {});

// Tells requests that their client has gone: one thread watches the sockets of the requests
// that asked (long work that should stop then, as a cancel stops it) and calls their function
// once when the peer closes its end. Remove before the socket is closed.
class ClientWatch {
 public:
  ClientWatch() = default;
  ~ClientWatch();
  ClientWatch(const ClientWatch&) = delete;
  ClientWatch& operator=(const ClientWatch&) = delete;
  // A token for Remove.
  uint64_t Add(int fd, std::function<void()> gone);
  void Remove(uint64_t token);
  // Ends and joins the thread; later Adds are not watched.
  void Stop();

 private:
  struct Entry {
    int fd;
    std::function<void()> gone;
  };
  void run();
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<uint64_t, Entry> entries_;
  uint64_t next_ = 1;
  bool stop_ = false;
  std::thread thread_;
};

// Request threads kept waiting when there is nothing to serve, and how long one above that
// number waits before it ends: a burst of connections must not leave hundreds of threads (and
// their stacks and heap arenas) behind.
inline constexpr size_t kKeptIdleThreads = 8;
inline constexpr std::chrono::milliseconds kIdleThreadLimit{30'000};

// Request threads that grow with the connections up to a cap, so that slow clients, which the
// header deadline drops within seconds, cannot keep the others waiting. Threads are started on
// demand; beyond keepIdle, a thread that has waited idleLimit for a job ends. Every thread is
// joined (an ended one by the next enqueue, the rest at shutdown).
class ElasticQueue : public httplib::TaskQueue {
 public:
  explicit ElasticQueue(size_t maxThreads, size_t keepIdle = kKeptIdleThreads,
                        std::chrono::milliseconds idleLimit = kIdleThreadLimit)
      : max_(maxThreads), keep_(keepIdle), idleLimit_(idleLimit) {}
  ~ElasticQueue() override;
  void enqueue(std::function<void()> fn) override;
  void shutdown() override;
  // The threads that have not ended.
  size_t Threads();

 private:
  void work(uint64_t id);
  void joinEnded(std::unique_lock<std::mutex>& lk);
  size_t max_, keep_;
  std::chrono::milliseconds idleLimit_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> jobs_;
  std::map<uint64_t, std::thread> threads_;
  std::vector<uint64_t> ended_;
  uint64_t nextID_ = 0;
  size_t idle_ = 0;
  bool down_ = false;
};

}  // namespace tessivar::server
