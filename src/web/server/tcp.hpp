// The stream socket calls of the HTTP server and its connections, behind one small interface:
// tcp_linux.cpp implements it for this build, tcp_windows.cpp over Winsock. Sockets are the
// library's descriptors (ints here). Every call retries when a signal interrupts it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tessivar::server::tcp {

// Waits until the socket can be read (data, end of stream or an error to collect) or written;
// false on time-out or failure.
bool WaitReadable(int fd, std::chrono::milliseconds timeout);
bool WaitWritable(int fd, std::chrono::milliseconds timeout);
// One receive or send: the bytes moved, 0 when the peer closed (receive), negative on failure.
// A send to a closed peer fails instead of raising a signal.
int64_t Receive(int fd, char* buf, size_t n);
int64_t Send(int fd, const char* buf, size_t n);
// Waits up to timeout for peers among fds to close their end (or the connection to fail) and
// returns those; unread data that a peer sent does not count.
std::vector<int> PeersGone(std::span<const int> fds, std::chrono::milliseconds timeout);
// Ends the sending side (the peer reads an end of stream) or both sides; Close releases it.
void ShutdownWrite(int fd);
void ShutdownBoth(int fd);
void Close(int fd);
// Sends small writes at once instead of waiting for the peer's delayed acknowledgement.
void NoDelay(int fd);
// Allows a new listener on the port of a closed one whose connections are still timing out
// (and nothing more: never a second listener beside a live one).
void ReuseAddress(int fd);
// Listens with the system's largest backlog.
void ListenWide(int fd);
// The text form and port of the peer's (remote) or the socket's own address; false when the
// system cannot tell.
bool Address(int fd, bool remote, std::string& ip, int& port);

// Whether a stream socket can be bound to the IPv6 loopback address ::1.
bool HasIPv6Loopback();
// Why a stream socket cannot be bound to the loopback address and port (::1 or 127.0.0.1): the
// system's reason, or "the address cannot be bound" when a bind now succeeds.
std::string BindFailure(bool v6, int port);

}  // namespace tessivar::server::tcp
