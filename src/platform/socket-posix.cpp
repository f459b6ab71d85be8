// Waiting on a client's socket with a time limit, for the server's request time-outs.
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "platform/socket.h"

namespace plat {

bool waitReadable(socketHandle sock, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const clock::time_point end = clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - clock::now()).count();
    pollfd p{static_cast<int>(sock), POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (n > 0) return true;
    if (n == 0) return false;
    // A fault of the socket itself is left for the read that follows to report.
    if (errno != EINTR) return true;
  }
}

}  // namespace plat
