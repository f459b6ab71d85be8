// Waiting on a client's socket with a time limit, for the server's time-outs.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/socket.h"

namespace plat {

namespace {

bool waitFor(socketHandle sock, short events, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const clock::time_point end = clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - clock::now()).count();
    pollfd p{static_cast<int>(sock), events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (n > 0) return true;
    if (n == 0) return false;
    // A fault of the socket itself is left for the read or write that follows to report.
    if (errno != EINTR) return true;
  }
}

}  // namespace

bool waitReadable(socketHandle sock, std::chrono::milliseconds timeout) {
  return waitFor(sock, POLLIN, timeout);
}

bool waitWritable(socketHandle sock, std::chrono::milliseconds timeout) {
  return waitFor(sock, POLLOUT, timeout);
}

bool peerClosed(socketHandle sock) {
  pollfd p{static_cast<int>(sock), POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL));
}

}  // namespace plat
