// The HTTPS calls, the same on every system over its one request (https-system.h).
#include "platform/https.h"

#include "platform/https-system.h"

namespace plat {

error httpsGet(const std::string& url, httpsSink& sink, const httpsOptions& options) {
  return sys::httpsPerform(url, &sink, options, nullptr);
}

result<std::string> httpsRedirectTarget(const std::string& url, const httpsOptions& options) {
  result<std::string> r;
  r.err = sys::httpsPerform(url, nullptr, options, &r.value);
  return r;
}

}  // namespace plat
