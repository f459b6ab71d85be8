#include "state/control.h"

#include <mutex>

#include "app/utf8.h"
#include "platform/platform.h"

void handleStop(sharedState& st, const http::request& req, http::response&) {
  if (req.method != "POST") return;
  std::lock_guard lock(st.stateMu);
  st.stopRequested = true;
  // The worker starts its process under this same lock, so a process seen here has started.
  if (st.activeCmd && st.activeCmd->started()) st.activeCmd->kill();
}

void handleExit(sharedState& st, const http::request& req, http::response& res) {
  if (req.method != "POST") return;
  bool busy;
  {
    std::lock_guard lock(st.stateMu);
    busy = st.running;
  }
  if (busy) return res.error(409, "Önce durdurun");
  plat::exitNow(0);
}

void handlePick(const http::request& req, http::response& res) {
  if (req.method != "POST") return;
  // No lock: the dialog may stay open for long, and nothing shared is touched.
  const std::string out = plat::pickFolder();
  res.text(utf8::trimSpace(out));
}
