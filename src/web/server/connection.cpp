/*
 * Serves one client connection over many requests and holds two helpers with threads of their own.
 * ServeConnection puts a RequestStream over the socket for each request; the HTTP library parses
 * through it while scan follows the same bytes and records a refusal as a fault in the Exchange,
 * which then decides how the connection ends. Received bytes live in Conn, which outlasts the
 * streams. ClientWatch polls sockets and calls back when a peer is gone; ElasticQueue runs jobs on
 * threads that come and go with the load.
 */
#include "web/server/connection.hpp"

#include <algorithm>
#include <cstring>

#include "core/base/ascii.hpp"
#include "web/server/http_error.hpp"
#include "web/server/tcp.hpp"

namespace tessivar::server {

namespace {

using Clock = std::chrono::steady_clock;

// Set by ServeConnection only while process runs, so code called on that thread can reach its
// exchange; null otherwise.
thread_local Exchange* tlExchange = nullptr;

// Lines are cut at "\n" alone, so the "\r" of a CRLF end is stripped here with the blanks.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the first Transfer-Encoding header of a header block is "chunked", as the library
// decides; any other coding is refused before routing.
bool chunkedHead(std::string_view head) {
  size_t at = 0;
  while (at < head.size()) {
    size_t eol = head.find('\n', at);
    if (eol == std::string_view::npos) eol = head.size();
    std::string_view line = head.substr(at, eol - at);
    at = eol + 1;
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (EqualsIgnoringCase(trim(line.substr(0, colon)), "transfer-encoding"))
      return EqualsIgnoringCase(trim(line.substr(colon + 1)), "chunked");
  }
  return false;
}

// The bytes of one connection: what was received and not yet handed to the parser stays here
// for the next request.
struct Conn {
  int fd = -1;
  std::string buf;
  size_t pos = 0;
  size_t avail() const { return buf.size() - pos; }
};

class RequestStream final : public httplib::Stream {
 public:
  // The head's deadline starts here, once per request, and arriving bytes do not extend it.
  RequestStream(Conn& c, const ConnectionLimits& l, Exchange& ex)
      : c_(c), l_(l), ex_(ex), deadline_(Clock::now() + l.headerDeadline) {}

  // Buffered bytes count first: a pipelined request may already be here with nothing left on the
  // socket.
  bool is_readable() const override { return c_.avail() > 0 || waitReadable(); }
  bool is_writable() const override {
    return tcp::WaitWritable(c_.fd, std::chrono::duration_cast<std::chrono::milliseconds>(l_.writeTimeout));
  }

  ssize_t read(char* ptr, size_t size) override {
    if (ex_.fault != StreamFault::None) return -1;
    if (c_.avail() == 0) {
      if (!waitReadable()) return -1;
      // Refilled only once used up, so overwriting loses nothing.
      c_.buf.resize(16 * 1024);
      c_.pos = 0;
      const ssize_t n = ssize_t(tcp::Receive(c_.fd, c_.buf.data(), c_.buf.size()));
      c_.buf.resize(n > 0 ? size_t(n) : 0);
      if (n <= 0) return n;
    }
    const size_t n = std::min(size, c_.avail());
    const char* p = c_.buf.data() + c_.pos;
    // Scanned before the copy, so a block holding a refused byte does not reach the parser, not
    // even its good beginning.
    if (!scan(p, n)) return -1;
    std::memcpy(ptr, p, n);
    c_.pos += n;
    return ssize_t(n);
  }

  ssize_t write(const char* ptr, size_t size) override {
    // The reply to a refused head is ours, written after the library gives up.
    if (ex_.fault == StreamFault::HeadTimeout || ex_.fault == StreamFault::HeadTooLarge) return ssize_t(size);
    if (!is_writable()) return -1;
    return ssize_t(tcp::Send(c_.fd, ptr, size));
  }

  void get_remote_ip_and_port(std::string& ip, int& port) const override { address(true, ip, port); }
  void get_local_ip_and_port(std::string& ip, int& port) const override { address(false, ip, port); }
  socket_t socket() const override { return c_.fd; }

 private:
  enum class Phase { Head, Plain, Size, SizeExt, SizeLF, Data, DataCR, DataLF, Trailer, Done };

  bool waitReadable() const {
    auto timeout = std::chrono::duration_cast<std::chrono::milliseconds>(l_.readTimeout);
    if (phase_ == Phase::Head) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
      // In the head the shorter limit applies: with a read time-out of 5 s and 3 s left to the
      // deadline, the wait is 3 s and its end is a HeadTimeout. When the read time-out is the
      // shorter, its end is a failed read without a fault.
      const bool byDeadline = left <= timeout;
      if (byDeadline) timeout = std::max(left, std::chrono::milliseconds(0));
      if (!tcp::WaitReadable(c_.fd, timeout)) {
        if (byDeadline) ex_.fault = StreamFault::HeadTimeout;
        return false;
      }
      return true;
    }
    return tcp::WaitReadable(c_.fd, timeout);
  }

  void address(bool remote, std::string& ip, int& port) const { (void)tcp::Address(c_.fd, remote, ip, port); }

  bool fail(StreamFault f) {
    ex_.fault = f;
    return false;
  }

  // Follows the bytes handed to the parser: the end of the header block, then the chunked
  // framing of the body. False (with the fault set) when the bytes are refused.
  bool scan(const char* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      const char ch = p[i];
      switch (phase_) {
        case Phase::Plain:
        case Phase::Done:
          return true;
        case Phase::Head:
          if (head_.size() >= kMaxHeaderBlock) return fail(StreamFault::HeadTooLarge);
          head_.push_back(ch);
          // An empty line ends the head, with or without "\r". The loop goes on in the new phase,
          // since body bytes may follow in the same block.
          if (ch == '\n' && (head_.ends_with("\n\n") || head_.ends_with("\n\r\n")))
            phase_ = chunkedHead(head_) ? Phase::Size : Phase::Plain;
          break;
        case Phase::Size:
          if (const int d = HexDigit(ch); d >= 0) {
            ++digits_;
            chunk_ = chunk_ * 16 + uint64_t(d);
            // "1a" gives 1, then 1 * 16 + 10 = 26. Sixteen digits fill 64 bits, so a seventeenth
            // is refused, even after leading zeros, before a wrapped value is used.
            if (digits_ > 16 || chunk_ > l_.maxBody) return fail(StreamFault::ChunkTooLarge);
          } else if (ch == ';' && digits_ > 0) {
            phase_ = Phase::SizeExt;
          } else if (ch == '\r' && digits_ > 0) {
            phase_ = Phase::SizeLF;
          } else if ((ch == ' ' || ch == '\t') && digits_ > 0) {
            phase_ = Phase::SizeExt;  // blanks before an extension or the line end
          } else {
            return fail(StreamFault::BadChunk);  // a sign, a prefix, an empty size
          }
          break;
        case Phase::SizeExt:
          if (++extBytes_ > kMaxHeaderBlock) return fail(StreamFault::BadChunk);
          if (ch == '\r') phase_ = Phase::SizeLF;
          break;
        case Phase::SizeLF:
          if (ch != '\n') return fail(StreamFault::BadChunk);
          // The sum is limited as well, since small chunks each pass the check on a single size:
          // with maxBody 100, chunks of 60 and 50 fail here at 110.
          total_ += chunk_;
          if (total_ > l_.maxBody) return fail(StreamFault::ChunkTooLarge);
          phase_ = chunk_ == 0 ? Phase::Trailer : Phase::Data;
          trailerLine_ = 0;
          break;
        case Phase::Data: {
          // Data is skipped in one step: with chunk_ 26 and 10 bytes left in the block, chunk_
          // falls to 16 and the phase stays for the next read. A zero size goes to Trailer, so
          // take is at least 1 and the "- 1", which makes up for the loop's ++i, cannot wrap.
          const uint64_t take = std::min<uint64_t>(chunk_, n - i);
          chunk_ -= take;
          i += size_t(take) - 1;
          if (chunk_ == 0) phase_ = Phase::DataCR;
          break;
        }
        case Phase::DataCR:
          if (ch != '\r') return fail(StreamFault::BadChunk);
          phase_ = Phase::DataLF;
          break;
        case Phase::DataLF:
          if (ch != '\n') return fail(StreamFault::BadChunk);
          phase_ = Phase::Size;
          chunk_ = 0;
          digits_ = 0;
          extBytes_ = 0;
          break;
        case Phase::Trailer:
          // Continues the count begun by the last chunk's extension, so both together stay within
          // the limit.
          if (++extBytes_ > kMaxHeaderBlock) return fail(StreamFault::BadChunk);
          if (ch == '\n') {
            if (trailerLine_ == 0) phase_ = Phase::Done;
            trailerLine_ = 0;
          } else if (ch != '\r') {
            ++trailerLine_;
          }
          break;
      }
    }
    return true;
  }

  Conn& c_;
  const ConnectionLimits& l_;
  Exchange& ex_;
  Clock::time_point deadline_;
  Phase phase_ = Phase::Head;
  std::string head_;
  uint64_t chunk_ = 0, total_ = 0;
  int digits_ = 0;
  size_t extBytes_ = 0, trailerLine_ = 0;
};

// Writes the whole reply, giving up after the time-out.
void writeAll(int fd, std::string_view s, std::chrono::milliseconds timeout) {
  // The time-out covers each wait for room, not the whole reply; a partial send goes round again
  // with the rest.
  while (!s.empty() && tcp::WaitWritable(fd, timeout)) {
    const int64_t n = tcp::Send(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(size_t(n));
  }
}

void replyRaw(int fd, int status) {
  const std::string text = StatusText(status);
  const std::string body = "{\"message\":\"" + text + "\"}\n";
  const std::string head = "HTTP/1.1 " + std::to_string(status) + " " + text +
                           "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n";
  writeAll(fd, head + body, std::chrono::milliseconds(2000));
}

// Ends the connection so that the reply arrives: a close with unread bytes would reset the
// connection and could destroy the reply at the client. What the client still sends is read
// and dropped for a short while.
void lingeringClose(int fd, const std::function<void(int)>& closing) {
  // Ending only the sending side shows the client the end of the reply while reading goes on.
  // Dropping stops after 500 ms in all or about 4 MiB, so a client that keeps sending cannot hold
  // the thread.
  tcp::ShutdownWrite(fd);
  const auto until = Clock::now() + std::chrono::milliseconds(500);
  char sink[16 * 1024];
  size_t dropped = 0;
  while (dropped < (size_t(4) << 20)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0 || !tcp::WaitReadable(fd, left)) break;
    const int64_t n = tcp::Receive(fd, sink, sizeof sink);
    if (n <= 0) break;
    dropped += size_t(n);
  }
  // Called while the descriptor is still open: after Close its number may belong to a new
  // connection.
  if (closing) closing(fd);
  tcp::Close(fd);
}

}  // namespace

int FaultStatus(StreamFault f) {
  switch (f) {
    case StreamFault::None: return 0;
    case StreamFault::HeadTimeout: return 408;
    case StreamFault::HeadTooLarge: return 431;
    case StreamFault::BadChunk: return 400;
    case StreamFault::ChunkTooLarge: return 413;
  }
  return 400;
}

Exchange* Exchange::Current() { return tlExchange; }

void ServeConnection(int fd, const ConnectionLimits& limits, const std::function<bool()>& running,
                     const std::function<bool(httplib::Stream&, bool, bool&)>& process,
                     const std::function<void(int)>& closing) {
  // Small replies must not wait for the client's delayed acknowledgement.
  tcp::NoDelay(fd);
  Conn c;
  c.fd = fd;
  bool linger = false;
  for (size_t left = kKeepAliveMaxRequests; left > 0 && running(); --left) {
    // No wait when the next request's first bytes came in with the previous one.
    if (c.avail() == 0 && !tcp::WaitReadable(fd, limits.keepAliveIdle)) break;
    Exchange ex;
    ex.fd = fd;
    tlExchange = &ex;
    bool closed = false;
    bool ok;
    {
      RequestStream s(c, limits, ex);
      ok = process(s, left == 1, closed);
    }
    tlExchange = nullptr;
    // For these two faults write swallowed the library's reply, so it is sent here. The chunk
    // faults let the library's reply through and only need the lingering close.
    if (ex.fault == StreamFault::HeadTimeout || ex.fault == StreamFault::HeadTooLarge) {
      replyRaw(fd, FaultStatus(ex.fault));
      linger = true;
      break;
    }
    if (ex.close || ex.fault != StreamFault::None) {
      linger = true;
      break;
    }
    if (!ok || closed) break;
  }
  if (linger) {
    lingeringClose(fd, closing);
  } else {
    tcp::ShutdownBoth(fd);
    if (closing) closing(fd);
    tcp::Close(fd);
  }
}

ClientWatch::~ClientWatch() { Stop(); }

// The watching thread starts with the first entry. After Stop the callback is dropped and 0
// returned.
uint64_t ClientWatch::Add(int fd, std::function<void()> gone) {
  std::lock_guard lk(mu_);
  if (stop_) return 0;
  const uint64_t token = next_++;
  entries_.emplace(token, Entry{fd, std::move(gone)});
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  cv_.notify_all();
  return token;
}

// Does not wait: a callback that run has already taken out may still run after this returns.
void ClientWatch::Remove(uint64_t token) {
  std::lock_guard lk(mu_);
  entries_.erase(token);
}

void ClientWatch::Stop() {
  {
    std::lock_guard lk(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  // Read without the lock: once stop_ is set, Add starts no thread. The join waits for running
  // callbacks, so a callback must not call Stop.
  if (thread_.joinable()) thread_.join();
}

void ClientWatch::run() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    if (entries_.empty()) {
      cv_.wait(lk, [&] { return stop_ || !entries_.empty(); });  // Add and Stop notify
      continue;
    }
    // A copy, because the lock is released during the poll and entries_ may change meanwhile.
    std::vector<std::pair<uint64_t, int>> watched;
    std::vector<int> fds;
    for (const auto& [token, e] : entries_) {
      watched.emplace_back(token, e.fd);
      fds.push_back(e.fd);
    }
    lk.unlock();
    // A short wait, so that new requests and stopping are seen soon.
    const std::vector<int> gone = tcp::PeersGone(fds, std::chrono::milliseconds(100));
    std::vector<std::function<void()>> calls;
    lk.lock();
    // Only entries still watched: a removed one's socket may be closed and its number reused.
    for (const auto& [token, fd] : watched) {
      if (std::find(gone.begin(), gone.end(), fd) == gone.end()) continue;
      auto it = entries_.find(token);
      if (it == entries_.end()) continue;
      // Taken out and erased under the lock, so it runs at most once; it is called unlocked and
      // may itself use Add or Remove.
      calls.push_back(std::move(it->second.gone));
      entries_.erase(it);
    }
    lk.unlock();
    for (auto& call : calls) call();
    lk.lock();
  }
}

ElasticQueue::~ElasticQueue() { shutdown(); }

// A thread cannot join itself, so it leaves its id in ended_ for the next enqueue. The lock is
// released during the joins, so the caller must check its state again.
void ElasticQueue::joinEnded(std::unique_lock<std::mutex>& lk) {
  if (ended_.empty()) return;
  std::vector<std::thread> done;
  for (uint64_t id : ended_) {
    auto it = threads_.find(id);
    if (it == threads_.end()) continue;
    done.push_back(std::move(it->second));
    threads_.erase(it);
  }
  ended_.clear();
  lk.unlock();
  for (auto& t : done) t.join();  // each has left its loop: the joins do not wait on work
  lk.lock();
}

void ElasticQueue::enqueue(std::function<void()> fn) {
  std::unique_lock lk(mu_);
  if (down_) return;
  joinEnded(lk);
  if (down_) return;
  jobs_.push_back(std::move(fn));
  // Jobs not yet taken beyond the threads that wait for one: start another thread.
  if (jobs_.size() > idle_ && threads_.size() - ended_.size() < max_) {
    // With one idle thread, a first job gives 1 > 1 and starts nothing; a second, queued before
    // the first is taken, gives 2 > 1 and starts a thread. At max_ the job waits in the queue.
    const uint64_t id = nextID_++;
    threads_.emplace(id, std::thread([this, id] { work(id); }));
  }
  cv_.notify_one();
}

void ElasticQueue::shutdown() {
  std::map<uint64_t, std::thread> all;
  {
    std::lock_guard lk(mu_);
    down_ = true;
    // Moved out so that the joins run without the lock, which the workers need to finish the
    // queued jobs. A second call finds no threads, so the destructor may follow an explicit
    // shutdown.
    all.swap(threads_);
    ended_.clear();
  }
  cv_.notify_all();
  for (auto& [id, t] : all)
    if (t.joinable()) t.join();
}

size_t ElasticQueue::Threads() {
  std::lock_guard lk(mu_);
  // Ended threads stay in threads_ until joined: 5 entries with 2 ended are 3 live ones.
  return threads_.size() - ended_.size();
}

void ElasticQueue::work(uint64_t id) {
  std::unique_lock lk(mu_);
  for (;;) {
    ++idle_;
    const bool woken = cv_.wait_for(lk, idleLimit_, [&] { return down_ || !jobs_.empty(); });
    --idle_;
    // With keep_ 2 and three live threads, the first to time out leaves; the next finds 2 > 2
    // false and waits again.
    if (!woken && threads_.size() - ended_.size() > keep_) {
      ended_.push_back(id);  // joined by the next enqueue, or at shutdown
      return;
    }
    if (!woken) continue;
    // down_ alone does not end a thread: jobs still queued are run first.
    if (jobs_.empty()) return;  // shutting down, nothing left
    std::function<void()> fn = std::move(jobs_.front());
    jobs_.pop_front();
    lk.unlock();
    // Nothing here catches an exception, so one that leaves fn ends the process.
    fn();
    lk.lock();
  }
}

}  // namespace tessivar::server
