/*
 * Folds the platform differences in socket calls and error codes into one set of results, so that
 * a caller can poll, then read or write until told to wait. A socket goes through set_non_blocking
 * first; receive_some and send_some then report a full or empty buffer as 0 instead of stalling
 * the thread. WakeSocket builds on the same functions to let one thread interrupt another's poll:
 * wake sends a byte, the poll returns, and drain empties the socket before the next poll.
 */
#include "core/api_socket.h"

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace kv3::api_socket {
namespace {

#ifdef MSG_NOSIGNAL
constexpr int send_flags = MSG_NOSIGNAL;  // a peer gone away must not raise SIGPIPE
#else
// Where SO_NOSIGPIPE exists instead, set_non_blocking sets it on the socket, so call that before
// the first send.
constexpr int send_flags = 0;
#endif

// Call this straight after the failed call, since another system call may overwrite the error
// code. An interrupted call counts as would-block: the caller simply tries again.
bool would_block() {
#ifdef _WIN32
  const int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK || error == WSAEINTR;
#else
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
#endif
}

Endpoint endpoint_of(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST] = {};
  char service[NI_MAXSERV] = {};
  Endpoint endpoint;
  // The numeric flags keep this from waiting on a name lookup.
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof(host),
                  service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
    endpoint.ip = host;
    endpoint.port = std::atoi(service);
  }
  return endpoint;
}

}  // namespace

void set_non_blocking(Socket sock) {
#ifdef _WIN32
  u_long on = 1;
  ioctlsocket(sock, FIONBIO, &on);
#else
  const int flags = fcntl(sock, F_GETFL, 0);
  fcntl(sock, F_SETFL, flags | O_NONBLOCK);
#ifdef SO_NOSIGPIPE
  int on = 1;
  setsockopt(sock, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof(on));
#endif
#endif
}

void close_socket(Socket sock) {
#ifdef _WIN32
  closesocket(sock);
#else
  close(sock);
#endif
}

int poll_sockets(pollfd* fds, std::size_t count, int timeout_ms) {
#ifdef _WIN32
  return WSAPoll(fds, static_cast<ULONG>(count), timeout_ms);
#else
  return poll(fds, static_cast<nfds_t>(count), timeout_ms);
#endif
}

long receive_some(Socket sock, char* data, std::size_t size) {
#ifdef _WIN32
  const long n = recv(sock, data, static_cast<int>(size), 0);
#else
  const long n = static_cast<long>(recv(sock, data, size, 0));
#endif
  if (n > 0) return n;
  // A recv of 0 is the peer's orderly close, so it falls through to -1; returning it as 0 would
  // look like "try again".
  if (n < 0 && would_block()) return 0;
  return -1;
}

long send_some(Socket sock, const char* data, std::size_t size) {
#ifdef _WIN32
  const long n = send(sock, data, static_cast<int>(size), send_flags);
#else
  const long n = static_cast<long>(send(sock, data, size, send_flags));
#endif
  if (n >= 0) return n;
  return would_block() ? 0 : -1;
}

Endpoint peer_endpoint(Socket sock) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getpeername(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return endpoint_of(address, length);
}

Endpoint local_endpoint(Socket sock) {
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (getsockname(sock, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return endpoint_of(address, length);
}

WakeSocket::WakeSocket() {
  sock_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (sock_ == invalid_socket) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Port 0 lets the system choose a free one; getsockname writes it into address, say 50123, and
  // connect then targets that same port.
  const bool ok =
      bind(sock_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      getsockname(sock_, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
      connect(sock_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  if (!ok) {
    close_socket(sock_);
    sock_ = invalid_socket;
    return;
  }
  set_non_blocking(sock_);
}

WakeSocket::~WakeSocket() {
  if (valid()) close_socket(sock_);
}

void WakeSocket::wake() {
  const char byte = 1;
  send_some(sock_, &byte, 1);  // a full buffer means a wake is already pending
}

void WakeSocket::drain() {
  char buffer[256];
  // Ends only because the socket is non-blocking: once empty, receive_some gives 0.
  while (receive_some(sock_, buffer, sizeof(buffer)) > 0) {
  }
}

}  // namespace kv3::api_socket
