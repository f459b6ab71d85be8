// Waiting on a client's socket with a time limit, for the server's time-outs.
#include <winsock2.h>

#include <algorithm>

#include "platform/socket.h"

namespace plat {

bool waitReadable(socketHandle sock, std::chrono::milliseconds timeout) {
  const SOCKET s = static_cast<SOCKET>(sock);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  const long long ms = std::max<long long>(timeout.count(), 0);
  timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
  // Readable covers data, the end of the stream and a reset; a fault of the socket itself is
  // left for the read that follows to report.
  return select(0, &readable, nullptr, nullptr, &limit) != 0;
}

bool waitWritable(socketHandle sock, std::chrono::milliseconds timeout) {
  const SOCKET s = static_cast<SOCKET>(sock);
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_SET(s, &writable);
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  const long long ms = std::max<long long>(timeout.count(), 0);
  timeval limit{static_cast<long>(ms / 1000), static_cast<long>(ms % 1000 * 1000)};
  // A fault is left for the write that follows to report.
  return select(0, nullptr, &writable, &failed, &limit) != 0;
}

bool peerClosed(socketHandle sock) {
  const SOCKET s = static_cast<SOCKET>(sock);
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(s, &readable);
  timeval zero{0, 0};
  const int n = select(0, &readable, nullptr, nullptr, &zero);
  if (n == SOCKET_ERROR) return true;  // not a socket any more
  if (n == 0) return false;            // nothing to read: the peer is quietly waiting
  // Readable: either data (still there) or the end of the stream / a reset (gone). Peeking
  // leaves any data for the request reader.
  char c;
  const int got = recv(s, &c, 1, MSG_PEEK);
  if (got > 0) return false;
  if (got == 0) return true;
  const int err = WSAGetLastError();
  return err != WSAEWOULDBLOCK && err != WSAEINTR && err != WSAEINPROGRESS;
}

}  // namespace plat
