#include "tools/setup.h"

#include <algorithm>
#include <mutex>

#include "base/ascii.h"
#include "base/scope.h"
#include "platform/files.h"
#include "product/locator.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "tools/fetch.h"
#include "tools/record.h"
#include "tools/release.h"
#include "tools/unzip.h"

namespace {

std::string exe(const char* name) { return name + std::string(paths::exeSuffix); }

// yt-dlp's unpacked build keeps its Python runtime here, beside the program.
constexpr const char* internalFolder = "_internal";
// A new build is unpacked and tried here before it is swapped in; the old one waits here until
// the new one is in place.
constexpr const char* stagingFolder = "yt-dlp.new";
constexpr const char* asideFolder = "yt-dlp.old";

enum class action { none, fetch, refresh };

// A release of yt-dlp to place: its tag and its archive's digest.
struct release {
  std::string tag;
  std::string sha256;
};

// The steps of one run over one tools folder. Each step returns whether its tool is there and
// usable afterwards; every failure is logged as it happens.
class provisioner {
 public:
  provisioner(sharedState& st, const setupConfig& cfg, std::string dir)
      : st_(st), cfg_(cfg), files_(*cfg.files), dir_(std::move(dir)), record_(readRecord(dir_)) {
    https_.caFile = cfg_.caFile;
    https_.stallSeconds = cfg_.stallSeconds;
    https_.stopped = [this] { return stopped(); };
  }

  bool stopped() {
    checkedLock lock(st_.stateMu);
    return st_.stopRequested;
  }

  // Leftovers of a run that was cut off (a signal, a power cut, a full disk): none of them is
  // ever used, and a full tools folder stays full until they go.
  void clearLeftovers() {
    const std::vector<std::string> names{exe("yt-dlp"), exe("ffmpeg"),          exe("ffprobe"),
                                         exe("deno"),   cfg_.ytdlp.archive,     "ffmpeg.zip",
                                         "deno.zip",    std::string(recordName)};
    for (const std::string& name : names) {
      const std::string tmp = paths::join(dir_, name + ".tmp");
      if (plat::exists(tmp)) plat::removeFile(tmp);
    }
    // An archive is removed once unpacked, so one lying here was cut off too.
    if (const std::string zip = paths::join(dir_, cfg_.ytdlp.archive); plat::exists(zip))
      plat::removeFile(zip);
    for (const char* folder : {stagingFolder, asideFolder}) {
      const std::string path = paths::join(dir_, folder);
      if (plat::exists(path)) plat::removeTree(path);
    }
  }

  // yt-dlp: placed when missing; the one we placed is kept at the newest signed release, looked
  // for at most once a day. A yt-dlp that is not ours is never checked or touched. False when
  // there is no yt-dlp at the end.
  bool ytdlp() {
    const std::string file = exe("yt-dlp");
    const bool found = !tool("yt-dlp").empty();
    const auto placed = ours(file);
    if (found && !placed) return true;
    if (placed && recentlyChecked(*placed)) return true;

    auto newest = newestRelease();
    if (isStopped()) return found;
    if (newest.err) {
      log(newest.err.text);
      // What we placed stays in use, unless it is older than the build's floor (or the
      // single-file build of earlier versions): then, as when nothing is there, the floor.
      if (placed && !belowFloor(*placed)) return true;
      newest.value = {cfg_.ytdlp.floorTag, cfg_.ytdlp.floorSha256};
    }
    if (placed && placed->archive == newest.value.sha256) {
      placements::mapped_type checkedNow = *placed;
      checkedNow.checked = rfc3339(cfg_.now());
      remember({{file, checkedNow}});
      return true;
    }
    log(found ? "yt-dlp güncelleniyor... (" + newest.value.tag + ")" : "yt-dlp indiriliyor...");
    if (error e = install(newest.value, found)) {
      fail(e);
      return found;
    }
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
    const std::string label = announce("FFmpeg", a);
    // A first placement takes whatever the archive offers; a refresh replaces the working pair
    // only with a complete new one.
    if (!fromArchive(*cfg_.ffmpeg, "ffmpeg.zip", files, a == action::refresh, label)) return false;
    // An archive without the program leaves nothing to run: that is a failure, not a success.
    if (tool("ffmpeg").empty()) {
      log(cfg_.ffmpeg->url + ": no " + exe("ffmpeg") + " in the archive");
      return false;
    }
    return true;
  }

  bool deno() {
    const std::vector<std::string> files{exe("deno")};
    const action a = decide("deno", files, cfg_.deno.url);
    if (a == action::none) return true;
    const std::string label = announce("Deno", a);
    return fromArchive(cfg_.deno, "deno.zip", files, true, label);
  }

  // Whether the user stopped the run; the first time it says so, "Durduruldu" is logged, once.
  bool isStopped() {
    if (stopLogged_) return true;
    if (!stopped()) return false;
    stopLogged_ = true;
    log("Durduruldu");
    return true;
  }

 private:
  void log(const std::string& line) { st_.logline(line); }

  std::string announce(const char* label, action a) {
    const std::string line =
        std::string(label) + (a == action::fetch ? " indiriliyor..." : " güncelleniyor...");
    log(line);
    return line;
  }

  // Logs a failure, unless it is the stop, which isStopped() logs once for the whole run.
  void fail(const error& e) {
    if (isStopped()) return;
    log(e.text);
  }

  fetchOptions fetching(bool executable, const std::string& label) {
    fetchOptions o;
    o.executable = executable;
    o.https = https_;
    o.label = label;
    o.progress = [this](const std::string& line) { log(line); };
    o.files = &files_;
    return o;
  }

  // The record of a file in the tools folder that is ours: recorded, and still byte for byte as
  // we placed it.
  std::optional<placement> ours(const std::string& file) {
    const std::string path = paths::join(dir_, file);
    const auto it = record_.find(file);
    if (it == record_.end() || !plat::exists(path)) return std::nullopt;
    const auto digest = fileDigest(path);
    if (digest.err || digest.value != it->second.sha256) return std::nullopt;
    return it->second;
  }

  bool recentlyChecked(const placement& p) {
    const auto when = parseRfc3339(p.checked);
    const auto now = cfg_.now();
    // A check in the future means a clock that went back: checking again is the safe side.
    return when && *when <= now && now - *when < cfg_.checkEvery;
  }

  bool belowFloor(const placement& p) {
    if (p.archive.empty()) return true;  // a single-file build of an earlier version
    const auto tag = tagOfDownload(p.url);
    return !tag || compareTags(*tag, cfg_.ytdlp.floorTag) < 0;
  }

  std::string downloadUrl(const std::string& tag, const std::string& file) {
    return cfg_.ytdlp.releases + "/download/" + tag + "/" + file;
  }

  // The newest release and its archive's digest, from the list the project signed. Never older
  // than the floor.
  result<release> newestRelease() {
    result<release> r;
    auto location = plat::httpsRedirectTarget(cfg_.ytdlp.releases + "/latest", https_);
    if (location.err) {
      r.err = error::of("yt-dlp'nin en yeni sürümü öğrenilemedi: " + location.err.text);
      return r;
    }
    const auto tag = tagOfLatest(location.value);
    if (!tag) {
      r.err =
          error::of("yt-dlp'nin en yeni sürümü öğrenilemedi: beklenmeyen adres " + location.value);
      return r;
    }
    if (compareTags(*tag, cfg_.ytdlp.floorTag) <= 0) {
      r.value = {cfg_.ytdlp.floorTag, cfg_.ytdlp.floorSha256};
      return r;
    }
    const std::string sumsUrl = downloadUrl(*tag, "SHA2-256SUMS");
    auto sums = fetchText(sumsUrl, https_);
    if (sums.err) {
      r.err = error::of("yt-dlp " + *tag + " sürüm listesi alınamadı: " + sums.err.text);
      return r;
    }
    auto signature = fetchText(sumsUrl + ".sig", https_, 64 * 1024);
    error bad = signature.err;
    if (!bad) bad = verifyDetached(cfg_.releaseKey, signature.value, sums.value);
    if (bad) {
      r.err = error::of("yt-dlp " + *tag +
                        " sürüm listesinin imzası doğrulanamadı; yt-dlp güncellenmedi (" +
                        bad.text + ")");
      return r;
    }
    const auto digest = listedDigest(sums.value, cfg_.ytdlp.archive);
    if (!digest) {
      r.err = error::of("yt-dlp " + *tag + " imzalı sürüm listesinde " + cfg_.ytdlp.archive +
                        " yok; yt-dlp güncellenmedi");
      return r;
    }
    r.value = {*tag, *digest};
    return r;
  }

  // Fetches a release's archive, unpacks it beside the tools, makes sure it runs and answers its
  // own tag, and only then swaps it in for the old build. Whatever fails, the old build stays
  // as it was, the record still describes it, and nothing of the new one is left.
  error install(const release& rel, bool replacing) {
    const std::string url = downloadUrl(rel.tag, cfg_.ytdlp.archive);
    const std::string zip = paths::join(dir_, cfg_.ytdlp.archive);
    const std::string staging = paths::join(dir_, stagingFolder);
    const std::string program = exe("yt-dlp");
    const scopeExit tidy([&] {
      plat::removeFile(zip);
      plat::removeTree(staging);
    });
    const std::string label = replacing ? "yt-dlp güncelleniyor..." : "yt-dlp indiriliyor...";
    if (error e = fetch({url, rel.sha256}, zip, fetching(false, label))) return e;
    if (error e = files_.removeTree(staging)) return e;
    if (error e = files_.makeDirs(staging)) return e;
    if (error e = unpackAll(zip, staging, cfg_.ytdlp.program, files_)) return e;
    const std::string staged = paths::join(staging, program);
    if (cfg_.ytdlp.program != program) {
      if (error e = files_.rename(paths::join(staging, cfg_.ytdlp.program), staged)) return e;
    }
    if (error e = canary(staged, rel.tag)) return e;
    const auto digest = fileDigest(staged);
    if (digest.err) return digest.err;

    swap change(dir_, files_);
    if (error e = change.run(staging)) return e;
    placements next = record_;
    next[program] = {url, digest.value, ascii::lower(rel.sha256), rfc3339(cfg_.now())};
    // A build in place that the record does not describe would never be updated again.
    if (error e = writeRecord(dir_, next, files_)) {
      change.undo();
      return e;
    }
    record_ = std::move(next);
    change.finish();
    return error::none();
  }

  // The new build must start and name its own release before it replaces one that works.
  error canary(const std::string& program, const std::string& tag) {
    plat::collectOptions how;
    how.deadline = std::chrono::steady_clock::now() + cfg_.canaryLimit;
    how.maxOutput = 64 * 1024;
    const plat::collected run = plat::runCollected(program, {"--version"}, how);
    const std::string said(ascii::trim(run.output.substr(0, run.output.find('\n'))));
    if (run.startFailed || run.killed || run.status.failed || said != tag)
      return error::of("yt-dlp " + tag + " denetimden geçmedi (--version: \"" + said + "\"" +
                       (run.status.failed ? ", " + run.status.text : std::string()) +
                       "); eski sürüm kullanılmaya devam ediyor");
    return error::none();
  }

  // Moves the old program and its folder aside and the new ones in; until finish() throws the
  // old ones away, undo() puts everything back. On Windows a running search holds files of
  // `_internal` open: then moving the folder fails, everything goes back, and the old build
  // simply stays until the next run.
  class swap {
   public:
    swap(const std::string& dir, fileOps& files)
        : dir_(dir), aside_(paths::join(dir, asideFolder)), files_(files) {}
    ~swap() {
      if (!finished_) undo();
    }
    swap(const swap&) = delete;
    swap& operator=(const swap&) = delete;

    error run(const std::string& staging) {
      if (error e = files_.makeDirs(aside_)) return e;
      for (const std::string& p : parts_) {
        if (!plat::exists(paths::join(dir_, p))) continue;
        if (error e = files_.rename(paths::join(dir_, p), paths::join(aside_, p))) return failed(e);
        movedAside_.push_back(p);
      }
      for (const std::string& p : parts_) {
        if (!plat::exists(paths::join(staging, p))) continue;
        if (error e = files_.rename(paths::join(staging, p), paths::join(dir_, p)))
          return failed(e);
        movedIn_.push_back(p);
      }
      files_.syncDir(dir_);
      return error::none();
    }

    void undo() {
      for (const std::string& p : movedIn_) plat::removeTree(paths::join(dir_, p));
      for (const std::string& p : movedAside_)
        plat::renameOver(paths::join(aside_, p), paths::join(dir_, p));
      movedIn_.clear();
      movedAside_.clear();
      plat::removeTree(aside_);
      finished_ = true;
    }

    // A file of the old build still open keeps the removal from finishing on Windows; the next
    // run clears what is left.
    void finish() {
      plat::removeTree(aside_);
      finished_ = true;
    }

   private:
    error failed(const error& e) {
      undo();
      return error::of("yt-dlp değiştirilemedi, eski sürüm yerinde kaldı: " + e.text);
    }

    // The folder first: it is what an open file keeps from moving, and nothing has moved yet.
    const std::vector<std::string> parts_{internalFolder, exe("yt-dlp")};
    std::string dir_, aside_;
    fileOps& files_;
    std::vector<std::string> movedAside_, movedIn_;
    bool finished_ = false;
  };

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
                   const std::vector<std::string>& files, bool whole, const std::string& label) {
    const std::string archive = paths::join(dir_, archiveName);
    if (error e = fetch(ep, archive, fetching(false, label))) {
      fail(e);
      return false;
    }
    int entryFailures = 0;
    auto staged = unpackTools(
        archive, dir_, files,
        [&](const std::string& line) {
          ++entryFailures;
          log(line);
        },
        files_);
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
    std::vector<std::pair<std::string, placement>> placed;
    bool ok = true;
    for (stagedFile& f : staged.value) {
      const std::string target = paths::join(dir_, f.name);
      if (error e = files_.rename(target + ".tmp", target)) {
        plat::removeFile(target + ".tmp");
        log(e.text);
        ok = ok && !whole;
        continue;
      }
      placed.push_back({f.name, {ep.url, f.sha256, {}, {}}});
    }
    files_.syncDir(dir_);
    remember(placed);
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
  void remember(const std::vector<std::pair<std::string, placement>>& entries) {
    if (entries.empty()) return;
    for (const auto& [name, p] : entries) record_[name] = p;
    if (error e = writeRecord(dir_, record_, files_)) log(e.text);
  }

  sharedState& st_;
  const setupConfig& cfg_;
  fileOps& files_;
  const std::string dir_;
  placements record_;
  plat::httpsOptions https_;
  bool stopLogged_ = false;
};

}  // namespace

void setup(sharedState& st, const setupConfig& cfg) {
  // Every way out of the run, a failure included, must free the service for the next batch.
  scopeExit done([&st] {
    checkedLock lock(st.stateMu);
    st.running = false;
  });

  const std::string dir = toolsDir();
  if (dir.empty()) {
    st.logline("%LocalAppData% is not defined");
    return;
  }
  if (error e = cfg.files->makeDirs(dir)) {
    st.logline(e.text);
    return;
  }

  provisioner run(st, cfg, dir);
  run.clearLeftovers();
  // yt-dlp first: without it nothing else is of use. A failed check of yt-dlp leaves the one in
  // place and the run goes on; the closing line means all three are there.
  const bool ytdlp = run.ytdlp();
  if (run.isStopped()) return;
  if (!run.ffmpeg() || run.isStopped()) return;
  const bool deno = run.deno();
  if (run.isStopped()) return;
  if (ytdlp && deno) st.logline("Motor hazırlığı tamamlandı.");
}

void handleSetup(sharedState& st, const http::request& req, http::response&,
                 const setupConfig& cfg) {
  if (req.method != "POST") return;
  {
    // Test and set under one holding of the lock: at most one run or batch is ever active.
    checkedLock lock(st.stateMu);
    if (st.running) return;
    st.running = true;
    // A stop ends this run's transfers, so one left over from an earlier batch must not.
    st.stopRequested = false;
    st.logLines.clear();
  }
  if (error e = st.startRun([&st, cfg] { setup(st, cfg); })) {
    // No thread, no run: give the busy flag back, or no batch could ever start again.
    {
      checkedLock lock(st.stateMu);
      st.running = false;
    }
    st.logline(e.text);
  }
}
