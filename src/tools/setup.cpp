#include "tools/setup.h"

#include <algorithm>
#include <mutex>

#include "base/ascii.h"
#include "base/scope.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "tools/fetch.h"
#include "platform/locator.h"
#include "tools/record.h"
#include "tools/unzip.h"

namespace {

std::string exe(const char* name) { return name + std::string(paths::exeSuffix); }

// Where files carry an execute bit, it is set before the rename, so nobody ever finds a tool
// that cannot be run.
constexpr bool needsExecBit = paths::exeSuffix.empty();

enum class action { none, fetch, refresh };

// The steps of one run over one tools folder. Each step returns false when a failure, already
// logged, ends the run.
class provisioner {
 public:
  provisioner(sharedState& st, const setupConfig& cfg, std::string dir)
      : st_(st), cfg_(cfg), dir_(std::move(dir)), record_(readRecord(dir_)) {}

  bool ytdlp() {
    const std::string file = exe("yt-dlp");
    const action a = decide("yt-dlp", {file}, cfg_.ytdlp.url);
    if (a == action::none) return true;
    announce("yt-dlp", a);
    // On a refresh the old file stays usable until the verified new one is renamed over it.
    if (error e = fetch(cfg_.ytdlp, paths::join(dir_, file), needsExecBit, cfg_.caFile)) {
      log(e.text);
      return false;
    }
    remember({{file, ascii::lower(cfg_.ytdlp.sha256)}}, cfg_.ytdlp.url);
    return true;
  }

  bool ffmpeg() {
    if (!cfg_.ffmpeg) {
      if (!tool("ffmpeg").empty()) return true;
      log("FFmpeg bulunamadı. Lütfen sistemin paket yöneticisiyle kurun (örneğin: sudo apt "
          "install ffmpeg), ardından motorları yeniden hazırlayın.");
      return false;
    }
    const std::vector<std::string> files{exe("ffmpeg"), exe("ffprobe")};
    const action a = decide("ffmpeg", files, cfg_.ffmpeg->url);
    if (a == action::none) return true;
    announce("FFmpeg", a);
    // A first placement takes whatever the archive offers; a refresh replaces the working pair
    // only with a complete new one.
    return fromArchive(*cfg_.ffmpeg, "ffmpeg.zip", files, a == action::refresh);
  }

  bool deno() {
    const std::vector<std::string> files{exe("deno")};
    const action a = decide("deno", files, cfg_.deno.url);
    if (a == action::none) return true;
    announce("Deno", a);
    return fromArchive(cfg_.deno, "deno.zip", files, true);
  }

 private:
  void log(const std::string& line) { st_.logline(line); }

  void announce(const char* label, action a) {
    log(std::string(label) + (a == action::fetch ? " indiriliyor..." : " güncelleniyor..."));
  }

  // A tool the locator finds nowhere is fetched. One it finds is fetched again only when all of
  // its files in the tools folder are ours, byte for byte as we placed them, from an address the
  // build no longer names: whatever the user put there or changed stays theirs.
  action decide(const char* name, const std::vector<std::string>& files, const std::string& url) {
    if (tool(name).empty()) return action::fetch;
    if (!plat::exists(paths::join(dir_, files.front()))) return action::none;
    for (const std::string& file : files) {
      const std::string path = paths::join(dir_, file);
      if (!plat::exists(path)) continue;  // a part lost since is simply placed again
      const auto it = record_.find(file);
      if (it == record_.end() || it->second.url == url) return action::none;
      const auto digest = fileDigest(path);
      if (digest.err || digest.value != it->second.sha256) return action::none;
    }
    return action::refresh;
  }

  // Fetches an archive and puts the chosen files of it in place. With `whole`, nothing is put in
  // place unless every one of `files` came out of the archive complete.
  bool fromArchive(const endpoint& ep, const char* archiveName,
                   const std::vector<std::string>& files, bool whole) {
    const std::string archive = paths::join(dir_, archiveName);
    if (error e = fetch(ep, archive, false, cfg_.caFile)) {
      log(e.text);
      return false;
    }
    int entryFailures = 0;
    auto staged = unpackTools(archive, dir_, files, [&](const std::string& line) {
      ++entryFailures;
      log(line);
    });
    // An archive that cannot be read stays where it is; the next run's download replaces it.
    if (staged.err) {
      log(staged.err.text);
      return false;
    }
    plat::removeFile(archive);  // a leftover archive does no harm, so a failure is ignored

    if (whole && staged.value.size() < files.size()) {
      for (const stagedFile& f : staged.value) plat::removeFile(paths::join(dir_, f.name + ".tmp"));
      if (entryFailures == 0)
        log(ep.url + ": no " + missing(files, staged.value) + " in the archive");
      return false;
    }
    std::vector<stagedFile> placed;
    bool ok = true;
    for (stagedFile& f : staged.value) {
      const std::string target = paths::join(dir_, f.name);
      if (error e = plat::renameOver(target + ".tmp", target)) {
        log(e.text);
        ok = ok && !whole;
        continue;
      }
      placed.push_back(std::move(f));
    }
    remember(placed, ep.url);
    return ok;
  }

  static std::string missing(const std::vector<std::string>& files,
                             const std::vector<stagedFile>& staged) {
    std::string out;
    for (const std::string& name : files) {
      const bool found = std::any_of(staged.begin(), staged.end(),
                                     [&name](const stagedFile& f) { return f.name == name; });
      if (!found) out += (out.empty() ? "" : ", ") + name;
    }
    return out;
  }

  // Notes what was just placed. Without the record a file still works, it is only never
  // refreshed, so a failure to write it is logged and the run goes on.
  void remember(const std::vector<stagedFile>& files, const std::string& url) {
    if (files.empty()) return;
    for (const stagedFile& f : files) record_[f.name] = {url, f.sha256};
    if (error e = writeRecord(dir_, record_)) log(e.text);
  }

  sharedState& st_;
  const setupConfig& cfg_;
  const std::string dir_;
  placements record_;
};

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

  // yt-dlp first: without it nothing else is of use. The closing line means all three are there.
  provisioner run(st, cfg, dir);
  if (run.ytdlp() && run.ffmpeg() && run.deno()) st.logline("Motor hazırlığı tamamlandı.");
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
