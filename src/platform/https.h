#pragma once
// Downloads over HTTPS, checked against the system's trusted roots.
#include <cstddef>
#include <string>

#include "base/error.h"

namespace plat {

// Receives a streamed HTTPS answer: the status code first, then the body in pieces. Returning
// false from either stops the transfer.
struct httpsSink {
  virtual ~httpsSink() = default;
  virtual bool status(int code) = 0;
  virtual bool data(const char* bytes, std::size_t len) = 0;
};

// GET over HTTPS, following at most 10 redirects, verifying the server against the system's
// trusted roots (or, for tests only, the certificate authorities in `caFile`). An error means the
// request or the transfer failed; a transfer stopped by the sink is not an error of its own.
error httpsGet(const std::string& url, httpsSink& sink, const std::string& caFile = "");

}  // namespace plat
