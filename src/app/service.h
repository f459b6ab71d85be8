#pragma once
// The local service: instance identifier, loopback listener, route table, shared state.
#include <string>
#include <vector>

#include "base/error.h"
#include "app/http/http.h"
#include "state/state.h"

// 48 lowercase hexadecimal characters from 24 secure random bytes.
std::string makeInstanceId();

struct service {
  explicit service(http::serverLimits limits = {}) : server(limits) {}

  // Declared before the server, so the server's sessions, which use it, end before it goes.
  sharedState state;
  http::server server;
  std::string instanceId;
  std::string baseURL;  // "http://127.0.0.1:PORT/" + instanceId, no trailing slash

  // Makes the identifier, opens the listener and starts serving the routes in the background.
  error open();
};

// The exact paths under the identifier and their handlers, in registration order.
std::vector<http::route> routeTable(service& svc);
