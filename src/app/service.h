#pragma once
// The local service: instance identifier, loopback listener, route table, shared state.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "http/http.h"
#include "platform/digest.h"
#include "state/state.h"

// Fills a buffer with secure random bytes; false when the source failed.
using randomSource = bool (*)(void*, std::size_t);

// What a start says when the system's secure random source fails.
inline constexpr std::string_view noRandomSource =
    "Güvenli rastgele sayı üretilemedi; program başlatılamadı.";

// 48 lowercase hexadecimal characters from 24 secure random bytes of `source`; an error, and no
// identifier, when the source fails.
result<std::string> makeInstanceId(randomSource source = plat::randomBytes);

struct service {
  explicit service(http::serverLimits limits = {}) : server(limits) {}

  // Declared before the server, so the server's sessions, which use it, end before it goes.
  sharedState state;
  http::server server;
  std::string instanceId;
  std::string baseURL;  // "http://127.0.0.1:PORT/" + instanceId, no trailing slash

  // Makes the identifier, opens the listener and starts serving the routes in the background.
  // `instanceId` stays empty when the random source failed.
  error open();
};

// The exact paths under the identifier and their handlers, in registration order.
std::vector<http::route> routeTable(service& svc);
