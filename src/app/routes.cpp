#include "app/embedded.h"
#include "app/service.h"
#include "search/search.h"
#include "state/state.h"
#include "tools/setup.h"

namespace {

void handlePage(const http::request&, http::response& res) {
  res.setHeader("Content-Type", "text/html; charset=utf-8");
  res.text(embedded::browserPage);
}

}  // namespace

std::vector<http::route> routeTable(service& svc) {
  const std::string base = "/" + svc.instanceId;
  sharedState& st = svc.state;
  return {
      {base, handlePage},
      {base + "/status", [&st](const http::request& q, http::response& r) { handleStatus(st, q, r); }},
      {base + "/setup", [&st](const http::request& q, http::response& r) { handleSetup(st, q, r); }},
      {base + "/search", [](const http::request& q, http::response& r) { search(q, r); }},
  };
}
