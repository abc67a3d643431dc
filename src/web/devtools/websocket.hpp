// A WebSocket client connection carrying text messages, as the DevTools endpoint speaks it.
// The implementation (Boost.Beast) sits in websocket.cpp alone: it is slow to compile.
#pragma once

#include <memory>
#include <string>

#include "core/base/error.hpp"
#include "core/base/task.hpp"

namespace tessivar::devtools {

// Returned (wrapped) once the connection has ended, by Read and Write alike.
extern const Error kConnectionClosed;

class WebSocket {
 public:
  virtual ~WebSocket() = default;

  // Connects to a "ws://host:port/path" address, sending the given HTTP origin. Gives up after
  // the time-out.
  static Result<std::unique_ptr<WebSocket>> Dial(const std::string& url, const std::string& origin,
                                                 Duration timeout);

  // Sends one whole text message; messages from several threads go out one at a time.
  virtual Status Write(std::string text, Duration timeout) = 0;
  // The next message; Is(kTimedOut) when none came in time, Is(kConnectionClosed) once the
  // connection has ended (the cause is in the text).
  virtual Result<std::string> Read(Duration timeout) = 0;
  // Blocks without a time-out.
  virtual Result<std::string> Read() = 0;
  // Ends the connection (a close handshake, briefly); idempotent.
  virtual Status Close() = 0;
};

}  // namespace tessivar::devtools
