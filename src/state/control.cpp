#include "state/control.h"

#include <mutex>

#include "base/utf8.h"
#include "product/desktop.h"
#include "platform/process.h"

void handleStop(sharedState& st, const http::request& req, http::response&) {
  if (req.method != "POST") return;
  checkedLock lock(st.stateMu);
  st.stopRequested = true;
  // The worker starts its process under this same lock, so a process seen here has started. The
  // kill takes the tool's whole tree: a self-extracting yt-dlp runs as a launcher plus a worker
  // that holds the output, and the worker runs FFmpeg.
  if (st.activeCmd && st.activeCmd->started()) st.activeCmd->kill();
}

void handleExit(sharedState& st, const http::request& req, http::response& res) {
  if (req.method != "POST") return;
  checkedLock lock(st.stateMu);
  if (st.running) {
    lock.unlock();
    return res.error(409, "Önce durdurun");
  }
  // The process ends with the lock still held, so no batch or provisioning run can be admitted
  // between the test and the end (and then be cut off by it).
  plat::exitNow(0);
}

void handlePick(const http::request& req, http::response& res) {
  if (req.method != "POST") return;
  // Without a dialog an empty answer would read as a cancel; the page says why instead.
  if (!product::folderDialogAvailable())
    return res.error(409, "Klasör seçme penceresi yok; yolu yazın");
  // No lock: the dialog may stay open for long, and nothing shared is touched.
  const std::string out = product::pickFolder();
  res.text(utf8::trimSpace(out));
}
