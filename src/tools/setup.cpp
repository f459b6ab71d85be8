#include "tools/setup.h"

#include <mutex>

#include "app/scope.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "tools/fetch.h"
#include "tools/locator.h"
#include "tools/unzip.h"

namespace {

std::string exe(const char* name) { return name + std::string(paths::exeSuffix); }

}  // namespace

void setup(sharedState& st, const setupConfig& cfg) {
  // Every way out of the run, a failure included, must free the service for the next batch.
  scopeExit done([&st] {
    std::lock_guard lock(st.stateMu);
    st.running = false;
  });

  const std::string dir = toolsDir();
  if (dir.empty()) {
    st.logline("%LocalAppData% is not defined");
    return;
  }
  if (error e = plat::makeDirs(dir)) {
    st.logline(e.text);
    return;
  }

  if (tool("yt-dlp").empty()) {
    st.logline("yt-dlp indiriliyor...");
    // Where files carry an execute bit, it is set before the rename, so nobody ever finds a
    // "yt-dlp" that cannot be run.
    const bool needsExecBit = paths::exeSuffix.empty();
    if (error e = fetch(cfg.ytdlp, paths::join(dir, exe("yt-dlp")), needsExecBit, cfg.caFile)) {
      st.logline(e.text);
      return;
    }
  }

  if (tool("ffmpeg").empty()) {
    if (!cfg.ffmpeg) {
      st.logline(
          "FFmpeg bulunamadı. Lütfen sistemin paket yöneticisiyle kurun (örneğin: sudo apt "
          "install ffmpeg), ardından motorları yeniden hazırlayın.");
      return;
    }
    st.logline("FFmpeg indiriliyor...");
    const std::string archive = paths::join(dir, "ffmpeg.zip");
    if (error e = fetch(*cfg.ffmpeg, archive, false, cfg.caFile)) {
      st.logline(e.text);
      return;
    }
    const auto log = [&st](const std::string& line) { st.logline(line); };
    // An archive that cannot be read stays where it is; the next run's download replaces it.
    if (error e = unpackTools(archive, dir, {exe("ffmpeg"), exe("ffprobe")}, log)) {
      st.logline(e.text);
      return;
    }
    plat::removeFile(archive);  // a leftover archive does no harm, so a failure is ignored
  }

  st.logline("Motor hazırlığı tamamlandı.");
}

void handleSetup(sharedState& st, const http::request& req, http::response&,
                 const setupConfig& cfg) {
  if (req.method != "POST") return;
  {
    // Test and set under one holding of the lock: at most one run or batch is ever active.
    std::lock_guard lock(st.stateMu);
    if (st.running) return;
    st.running = true;
    st.logLines.clear();
  }
  if (error e = st.startRun([&st, cfg] { setup(st, cfg); })) {
    // No thread, no run: give the busy flag back, or no batch could ever start again.
    {
      std::lock_guard lock(st.stateMu);
      st.running = false;
    }
    st.logline(e.text);
  }
}
