/*
 * Builds the route table that maps each path under the instance identifier to its handler. Every
 * path starts with "/" plus the identifier, so only someone who knows it reaches any route.
 * Handlers that need the shared state capture a reference to the service's state. That reference
 * stays valid only while the service, which owns both the state and the server, is alive.
 */
#include "app/embedded.h"
#include "app/page.h"
#include "app/service.h"
#include "platform/environment.h"
#include "product/locator.h"
#include "queue/centre.h"
#include "queue/start.h"
#include "search/search.h"
#include "state/control.h"
#include "state/state.h"
#include "state/status.h"
#include "tools/setup.h"

namespace {

// The page handler sets the HTML type before calling `text`. `text` keeps existing headers, so the
// session does not fall back to plain text.
void handlePage(const http::request&, http::response& res) {
  res.setHeader("Content-Type", "text/html; charset=utf-8");
#ifdef _WIN32
  constexpr bool windows = true;
#else
  constexpr bool windows = false;
#endif
  // A missing HOME becomes an empty string, which `browserPageFor` replaces with its own example
  // folder.
  res.text(
      browserPageFor(embedded::browserPage, windows, plat::env("HOME").value_or(""), toolsDir()));
}

}  // namespace

// The page route is the bare base path with no trailing slash. Paths match exactly, so a request
// for base + "/" gets a 404.
std::vector<http::route> routeTable(service& svc) {
  const std::string base = "/" + svc.instanceId;
  sharedState& st = svc.state;
  return {
      {base, handlePage},
      {base + "/status",
       [&st](const http::request& q, http::response& r) { handleStatus(st, q, r); }},
      {base + "/pick", [](const http::request& q, http::response& r) { handlePick(q, r); }},
      {base + "/stop", [&st](const http::request& q, http::response& r) { handleStop(st, q, r); }},
      {base + "/exit", [&st](const http::request& q, http::response& r) { handleExit(st, q, r); }},
      // Larger bodies give the start route no fields: they are read and dropped, never kept.
      {base + "/start", [&st](const http::request& q, http::response& r) { handleStart(st, q, r); },
       startBodyLimit},
      {base + "/setup",
       [&st](const http::request& q, http::response& r) { handleSetup(st, q, r); }},
      {base + "/search", [](const http::request& q, http::response& r) { search(q, r); }},
      // The download centre of every front end, read-only like the status route.
      {base + "/queue",
       [&st](const http::request& q, http::response& r) { handleQueue(st, q, r); }},
  };
}
