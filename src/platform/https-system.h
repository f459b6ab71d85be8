#pragma once
// The one HTTPS request of each system (libcurl, WinHTTP); https.cpp builds the public calls on
// it. Only the platform layer includes this.
#include <string>

#include "platform/https.h"

namespace plat::sys {

// One GET. With a sink the body goes there and redirects are followed; without one, the answer
// must be a redirect, and its target, resolved to a whole address, goes to `location`.
error httpsPerform(const std::string& url, httpsSink* sink, const httpsOptions& options,
                   std::string* location);

}  // namespace plat::sys
