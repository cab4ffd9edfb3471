#pragma once
// The few socket calls the API server's connection handling makes itself, the same on
// Winsock and POSIX. Used by the server's I/O thread and its request threads.

#include <cstddef>
#include <string>

#ifdef _WIN32
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0601  // WSAPoll
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <poll.h>
#endif

namespace kv3::api_socket {

#ifdef _WIN32
using Socket = SOCKET;
inline constexpr Socket invalid_socket = INVALID_SOCKET;
#else
using Socket = int;
inline constexpr Socket invalid_socket = -1;
#endif

void set_non_blocking(Socket sock);
void close_socket(Socket sock);
int poll_sockets(pollfd* fds, std::size_t count, int timeout_ms);

// Bytes moved (> 0), 0 when the call would block, -1 when the peer closed or failed.
long receive_some(Socket sock, char* data, std::size_t size);
long send_some(Socket sock, const char* data, std::size_t size);

// A socket's address as text and its port (empty and -1 when they cannot be read).
struct Endpoint {
  std::string ip;
  int port = -1;
};
Endpoint peer_endpoint(Socket sock);
Endpoint local_endpoint(Socket sock);

// A datagram socket on 127.0.0.1 connected to itself: one byte sent wakes a poll on it.
// Connected, so datagrams from anywhere else are never delivered to it.
class WakeSocket {
 public:
  WakeSocket();
  ~WakeSocket();
  WakeSocket(const WakeSocket&) = delete;
  WakeSocket& operator=(const WakeSocket&) = delete;

  bool valid() const { return sock_ != invalid_socket; }
  Socket socket() const { return sock_; }
  void wake();
  void drain();

 private:
  Socket sock_ = invalid_socket;
};

}  // namespace kv3::api_socket
