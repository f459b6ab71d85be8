#pragma once
// Downloads over HTTPS, checked against the system's trusted roots.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace plat {

// Receives a streamed HTTPS answer: the status code and the announced length first, then the body
// in pieces. Returning false from either stops the transfer.
struct httpsSink {
  virtual ~httpsSink() = default;
  // `length` is the Content-Length the server announced, or -1 when it announced none.
  virtual bool status(int code, std::int64_t length) = 0;
  virtual bool data(const char* bytes, std::size_t len) = 0;
};

struct httpsOptions {
  // Certificate authorities that replace the system's trusted roots; tests only.
  std::string caFile;
  // Asked about once a second while the transfer runs; true ends it with `stoppedText`.
  std::function<bool()> stopped;
  // A transfer that moves fewer than `stallBytes` per second for `stallSeconds` has stalled and
  // fails; a slow but moving line never does, as there is no limit on the whole transfer.
  int stallSeconds = 60;
  std::int64_t stallBytes = 1024;
};

// GET over HTTPS, following at most 10 redirects, verifying the server against the system's
// trusted roots. An error means the request or the transfer failed; a transfer stopped by the sink
// is not an error of its own.
error httpsGet(const std::string& url, httpsSink& sink, const httpsOptions& options = {});

// Where `url` redirects to, resolved to a whole address, without following it. An error when the
// request fails or the answer is not a redirect.
result<std::string> httpsRedirectTarget(const std::string& url, const httpsOptions& options = {});

}  // namespace plat
