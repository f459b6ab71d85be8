// yt-dlp kept at its newest release: found through the project's "latest" address, trusted only
// under the signature of its list of digests, tried before it is swapped in, and never at the
// cost of a yt-dlp that works. The releases are made at build time by
// helpers/make-ytdlp-releases.py (the stand-in as the program, signed by a key gpg made there).
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>

#include "platform/digest.h"
#include "product/locator.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/https-server.h"
#include "support/support.h"
#include "tools/record.h"
#include "tools/release.h"
#include "tools/setup.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;

std::string exe(const std::string& name) { return name + std::string(paths::exeSuffix); }
std::string releasesDir() { return std::string(FAKES_DIR) + "/ytdlp-releases"; }
std::string fixture(const std::string& tag, const std::string& file) {
  return readFile(releasesDir() + "/" + tag + "/" + file);
}
#ifdef _WIN32
const std::string archiveName = "yt-dlp_win.zip", innerName = "yt-dlp.exe";
#else
const std::string archiveName = "yt-dlp_linux.zip", innerName = "yt-dlp_linux";
#endif
const std::string floorTag = "2026.10.26", newest = "2026.12.01", lying = "2026.12.02";
const std::string closing = "Motor hazırlığı tamamlandı.";
const std::string releasesPath = "/yt-dlp/yt-dlp/releases";

// Counts the file operations of a run and fails the one with a chosen number.
struct failingFiles : fileOps {
  int failAt = 0;  // 0: none fails
  int calls = 0;
  std::string failedOp;

 protected:
  error before(const char* op, const std::string& path) override {
    if (++calls != failAt) return error::none();
    failedOp = std::string(op) + " " + path;
    return error::of("injected failure #" + std::to_string(calls) + " (" + op + ")");
  }
};

struct ytdlpUpdate : ::testing::Test {
  tempFolder home, bin;
  scopedEnv searchPath{"PATH", bin.path()};
  scopedEnv xdg{"XDG_DATA_HOME", home.path()};
  scopedEnv localAppData{"LocalAppData", home.path()};
  std::string tools = toolsDir();
  sharedState st;
  std::optional<httpsServer> srv;
  std::chrono::system_clock::time_point clock =
      std::chrono::system_clock::time_point(std::chrono::hours(24 * 20800));  // 2026-12-13
  failingFiles files;
  pgpKey key;

  void SetUp() override {
    if (!httpsServer::available()) GTEST_SKIP() << "no HTTPS test server";
    srv.emplace();
    auto k = readPublicKey(readFile(releasesDir() + "/release-key.pgp"));
    ASSERT_FALSE(k.err) << k.err.text;
    key = k.value;
    makeDir(tools);
    // FFmpeg and the runtime are there: these runs are about yt-dlp.
    for (const char* other : {"ffmpeg", "deno"})
      writeFile(paths::join(tools, exe(other)), "x", true);
  }
  void TearDown() override {
    EXPECT_TRUE(eventually([this] { return !isRunning(); }, 60));
  }

  setupConfig config() {
    setupConfig cfg;
    cfg.ytdlp = {srv->url(releasesPath), archiveName, innerName, floorTag,
                 digestOf(fixture(floorTag, archiveName))};
    cfg.releaseKey = key;
    cfg.caFile = srv->caFile();
    cfg.now = [this] { return clock; };
    cfg.files = &files;
    return cfg;
  }
  std::string download(const std::string& tag, const std::string& file) {
    return releasesPath + "/download/" + tag + "/" + file;
  }
  void latestIs(const std::string& tag) {
    srv->route(releasesPath + "/latest",
               {302, "", {{"Location", releasesPath + "/tag/" + tag}}, {}, false});
  }
  // Offers a release as the project publishes it; `sig` names the signature file to serve.
  void offer(const std::string& tag, const std::string& sums = "SHA2-256SUMS",
             const std::string& sig = "SHA2-256SUMS.sig") {
    srv->route(download(tag, archiveName), {200, fixture(tag, archiveName), {}, {}, false});
    srv->route(download(tag, "SHA2-256SUMS"), {200, fixture(tag, sums), {}, {}, false});
    srv->route(download(tag, "SHA2-256SUMS.sig"), {200, fixture(tag, sig), {}, {}, false});
  }
  bool isRunning() {
    checkedLock lock(st.stateMu);
    return st.running;
  }
  std::vector<std::string> run(const setupConfig& cfg) {
    http::request req;
    req.method = "POST";
    http::response res;
    handleSetup(st, req, res, cfg);
    EXPECT_TRUE(eventually([this] { return !isRunning(); }, 60));
    checkedLock lock(st.stateMu);
    return {st.logLines.begin(), st.logLines.end()};
  }
  // What the placed yt-dlp says it is; "" when there is none or it does not run.
  std::string version() {
    const std::string found = tool("yt-dlp");
    if (found.empty()) return "";
    const auto ran = plat::runCollected(found, {"--version"},
                                        {.deadline = std::chrono::steady_clock::now() + 30s});
    return ran.status.failed ? "" : ran.output.substr(0, ran.output.find('\n'));
  }
  // Only the tools and the record: no staging folder, no old build, no archive, no ".tmp".
  void expectTidy(const std::string& what = "") {
    std::vector<std::string> names = listDir(tools);
    std::sort(names.begin(), names.end());
    std::vector<std::string> expected{"_internal", exe("deno"), exe("ffmpeg"), "provisioned.json",
                                      exe("yt-dlp")};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> unexpected;
    for (const std::string& n : names)
      if (std::find(expected.begin(), expected.end(), n) == expected.end()) unexpected.push_back(n);
    EXPECT_TRUE(unexpected.empty()) << what << ": " << ::testing::PrintToString(unexpected);
  }
  // A first run that places `tag` (the floor when the newest is not newer).
  void installed(const std::string& tag) {
    latestIs(tag);
    offer(tag);
    ASSERT_EQ(run(config()), (std::vector<std::string>{"yt-dlp indiriliyor...", closing}));
    ASSERT_EQ(version(), tag);
  }
  placement recorded() { return readRecord(tools)[exe("yt-dlp")]; }
  int hitsOf(const std::string& path) { return srv->hits(path); }
};

TEST_F(ytdlpUpdate, FirstRunPlacesTheNewestSignedUnpackedBuild) {
  latestIs(newest);
  offer(newest);
  EXPECT_EQ(run(config()), (std::vector<std::string>{"yt-dlp indiriliyor...", closing}));
  EXPECT_EQ(version(), newest);
  EXPECT_EQ(tool("yt-dlp"), paths::join(tools, exe("yt-dlp")));
  EXPECT_TRUE(fileExists(paths::join(tools, "_internal/version")));
  expectTidy();
  const placement p = recorded();
  EXPECT_EQ(p.url, srv->url(download(newest, archiveName)));
  EXPECT_EQ(p.archive, digestOf(fixture(newest, archiveName)));
  EXPECT_EQ(p.sha256, digestOf(readFile(paths::join(tools, exe("yt-dlp")))));
  EXPECT_EQ(p.checked, rfc3339(clock));
}

TEST_F(ytdlpUpdate, NewerReleaseIsSwappedInAndTheOldBuildGoes) {
  installed(floorTag);
  writeFile(paths::join(tools, "_internal/only-in-the-old-build"), "x");
  clock += 25h;
  latestIs(newest);
  offer(newest);
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"yt-dlp güncelleniyor... (" + newest + ")", closing}));
  EXPECT_EQ(version(), newest);
  EXPECT_FALSE(fileExists(paths::join(tools, "_internal/only-in-the-old-build")));
  expectTidy();
  EXPECT_EQ(recorded().checked, rfc3339(clock));
}

TEST_F(ytdlpUpdate, ChecksAtMostOnceADayAndASameReleaseOnlyRecordsTheCheck) {
  installed(newest);
  const int lookups = hitsOf(releasesPath + "/latest");
  clock += 23h;
  EXPECT_EQ(run(config()), std::vector<std::string>{closing});
  EXPECT_EQ(hitsOf(releasesPath + "/latest"), lookups);

  clock += 2h;
  EXPECT_EQ(run(config()), std::vector<std::string>{closing});
  EXPECT_EQ(hitsOf(releasesPath + "/latest"), lookups + 1);
  EXPECT_EQ(hitsOf(download(newest, archiveName)), 1);  // nothing fetched again
  EXPECT_EQ(recorded().checked, rfc3339(clock));

  // A check "in the future" (a clock set back) counts as none.
  clock -= 48h;
  EXPECT_EQ(run(config()), std::vector<std::string>{closing});
  EXPECT_EQ(hitsOf(releasesPath + "/latest"), lookups + 2);
}

TEST_F(ytdlpUpdate, AListThatIsNotProvablySignedFetchesNothingNamedOnIt) {
  struct refusal {
    const char* what;
    std::string sums, sig;  // files to serve; "" for a 404
  };
  const refusal cases[] = {
      {"another key", "SHA2-256SUMS", "SHA2-256SUMS.sig.otherkey"},
      {"other bytes", "SHA2-256SUMS.tampered", "SHA2-256SUMS.sig"},
      {"malformed", "SHA2-256SUMS", "SHA2-256SUMS.sig.malformed"},
      {"missing", "SHA2-256SUMS", ""},
  };
  for (const refusal& c : cases) {
    for (bool present : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (present ? ", yt-dlp placed" : ", yt-dlp missing"));
      plat::removeTree(tools);
      makeDir(tools);
      for (const char* other : {"ffmpeg", "deno"})
        writeFile(paths::join(tools, exe(other)), "x", true);
      if (present) {
        installed(floorTag);
        clock += 25h;
      }
      latestIs(newest);
      offer(newest, c.sums, c.sig.empty() ? "SHA2-256SUMS" : c.sig);
      if (c.sig.empty())
        srv->route(download(newest, "SHA2-256SUMS.sig"), {404, "gone", {}, {}, false});
      offer(floorTag);
      const int fetched = hitsOf(download(newest, archiveName));
      const auto lines = run(config());
      ASSERT_GE(lines.size(), 2u);
      EXPECT_NE(lines[0].find("imza"), std::string::npos) << lines[0];
      // Nothing to keep: the build's own floor, under its built-in digest.
      const std::vector<std::string> expected =
          present ? std::vector<std::string>{lines[0], closing}
                  : std::vector<std::string>{lines[0], "yt-dlp indiriliyor...", closing};
      EXPECT_EQ(lines, expected);
      EXPECT_EQ(hitsOf(download(newest, archiveName)), fetched);
      EXPECT_EQ(version(), floorTag);
      expectTidy();
    }
  }
}

TEST_F(ytdlpUpdate, ANewBuildThatFailsAnyCheckLeavesTheOldOneWorking) {
  struct failure {
    const char* what;
    std::string tag;
    std::function<void(ytdlpUpdate&)> arrange;
    std::string inLine;
  };
  const failure cases[] = {
      {"digest differs from the signed list", newest,
       [](ytdlpUpdate& t) {
         t.srv->route(t.download(newest, archiveName),
                      {200, fixture(floorTag, archiveName), {}, {}, false});
       },
       "SHA-256"},
      {"archive missing", newest,
       [](ytdlpUpdate& t) {
         t.srv->route(t.download(newest, archiveName), {404, "gone", {}, {}, false});
       },
       "HTTP 404"},
      {"program names another release", lying, [](ytdlpUpdate&) {}, "denetimden geçmedi"},
  };
  installed(floorTag);
  for (const failure& c : cases) {
    SCOPED_TRACE(c.what);
    clock += 25h;
    latestIs(c.tag);
    offer(c.tag);
    c.arrange(*this);
    const auto lines = run(config());
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "yt-dlp güncelleniyor... (" + c.tag + ")");
    EXPECT_NE(lines[1].find(c.inLine), std::string::npos) << lines[1];
    EXPECT_EQ(lines[2], closing);  // the old one still serves
    EXPECT_EQ(version(), floorTag);
    EXPECT_EQ(recorded().archive, digestOf(fixture(floorTag, archiveName)));
    expectTidy();
  }
}

TEST_F(ytdlpUpdate, NeverOlderThanTheFloor) {
  latestIs("2026.01.05");
  offer(floorTag);
  EXPECT_EQ(run(config()), (std::vector<std::string>{"yt-dlp indiriliyor...", closing}));
  EXPECT_EQ(version(), floorTag);
  EXPECT_EQ(hitsOf(download("2026.01.05", "SHA2-256SUMS")), 0);
}

TEST_F(ytdlpUpdate, WithoutAnyAnswerTheFloorIsTriedAndTheOtherStepsStillRun) {
  // No route at all: the lookup, the floor's archive and FFmpeg's all answer 404.
  plat::removeFile(paths::join(tools, exe("ffmpeg")));
  setupConfig cfg = config();
  cfg.ffmpeg = endpoint{srv->url("/ffmpeg.zip"), std::string(64, '0')};
  const auto lines = run(cfg);
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find("en yeni sürümü öğrenilemedi"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "yt-dlp indiriliyor...");
  EXPECT_EQ(lines[2], "HTTP 404");
  // The FFmpeg step still runs; there is no closing line, yt-dlp is missing.
  EXPECT_EQ(lines[3], "FFmpeg indiriliyor...");
  EXPECT_EQ(lines[4], "HTTP 404");
  EXPECT_EQ(tool("yt-dlp"), "");
}

TEST_F(ytdlpUpdate, SingleFileBuildWePlacedBecomesTheUnpackedOne) {
  const std::string single = readFile(fakePath("fake-ytdlp"));
  const std::string placed = paths::join(tools, exe("yt-dlp"));
  for (bool listSigned : {false, true}) {
    SCOPED_TRACE(listSigned ? "newest verified" : "newest not verifiable: the floor");
    plat::removeTree(paths::join(tools, "_internal"));
    writeFile(placed, single, true);
    ASSERT_FALSE(
        writeRecord(tools, {{exe("yt-dlp"),
                             {srv->url(releasesPath + "/download/" + floorTag + "/yt-dlp_linux"),
                              digestOf(single),
                              {},
                              {}}}}));
    latestIs(newest);
    offer(newest, "SHA2-256SUMS", listSigned ? "SHA2-256SUMS.sig" : "SHA2-256SUMS.sig.otherkey");
    offer(floorTag);
    const auto lines = run(config());
    const std::string want = listSigned ? newest : floorTag;
    EXPECT_EQ(lines.back(), closing);
    EXPECT_EQ(version(), want);
    EXPECT_TRUE(fileExists(paths::join(tools, "_internal/version")));
    EXPECT_EQ(recorded().archive, digestOf(fixture(want, archiveName)));
    expectTidy();
  }
}

TEST_F(ytdlpUpdate, AYtdlpThatIsNotOursIsNeverCheckedOrTouched) {
  struct situation {
    const char* what;
    std::function<void(ytdlpUpdate&)> arrange;
  };
  const situation cases[] = {
      {"on the search path",
       [](ytdlpUpdate& t) { placeTool("fake-ytdlp", t.bin.path(), "yt-dlp"); }},
      {"in the tools folder without a record",
       [](ytdlpUpdate& t) { placeTool("fake-ytdlp", t.tools, "yt-dlp"); }},
      {"changed since we placed it",
       [](ytdlpUpdate& t) {
         t.installed(floorTag);
         // Another build of the same program: a byte more at its end.
         writeFile(paths::join(t.tools, exe("yt-dlp")), readFile(fakePath("fake-ytdlp")) + "\n",
                   true);
         t.clock += 25h;
       }},
  };
  for (const situation& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange(*this);
    const int lookups = hitsOf(releasesPath + "/latest");
    latestIs(newest);
    offer(newest);
    EXPECT_EQ(run(config()), std::vector<std::string>{closing});
    EXPECT_EQ(hitsOf(releasesPath + "/latest"), lookups);
    plat::removeTree(tools);
    makeDir(tools);
    for (const char* other : {"ffmpeg", "deno"})
      writeFile(paths::join(tools, exe(other)), "x", true);
    plat::removeFile(paths::join(bin.path(), exe("yt-dlp")));
  }
}

TEST_F(ytdlpUpdate, LeftoversOfACutOffRunAreCleared) {
  installed(floorTag);
  for (const std::string& name : {exe("yt-dlp") + ".tmp", archiveName + ".tmp", archiveName,
                                  std::string("deno.zip.tmp"), std::string("provisioned.json.tmp")})
    writeFile(paths::join(tools, name), "half");
  makeDir(paths::join(tools, "yt-dlp.new/_internal"));
  makeDir(paths::join(tools, "yt-dlp.old/_internal"));
  EXPECT_EQ(run(config()), std::vector<std::string>{closing});
  expectTidy();
}

// Every file operation of an update, made to fail in turn: whatever fails, the old build still
// works, nothing of the new one is left beside it, and the failure is in the log.
// The placed build (the program, its "_internal" folder and the record) copied from one tools
// folder to another, replacing what is there.
void copyBuild(const std::string& from, const std::string& to) {
  namespace fs = std::filesystem;
  for (const std::string& name :
       {std::string("_internal"), std::string("provisioned.json"), exe("yt-dlp")}) {
    // Removed first: mingw's std::filesystem cannot copy over an existing file.
    plat::removeTree(paths::join(to, name));
    fs::copy(paths::join(from, name), paths::join(to, name), fs::copy_options::recursive);
  }
}

TEST_F(ytdlpUpdate, EachFileOperationThatFailsLeavesAWorkingBuildAndNoDebris) {
  installed(floorTag);
  // The old build as placed, kept aside: each round starts from it without a setup run.
  tempFolder old;
  copyBuild(tools, old.path());
  latestIs(newest);
  offer(newest);
  const placement before = recorded();
  // Count the operations of an update that succeeds, then fail each of them once.
  clock += 25h;
  files.calls = 0;
  ASSERT_EQ(run(config()).back(), closing);
  ASSERT_EQ(version(), newest);
  const int total = files.calls;
  ASSERT_GT(total, 5);
  for (int n = 1; n <= total; ++n) {
    copyBuild(old.path(), tools);
    ASSERT_EQ(version(), floorTag);
    clock += 25h;
    files.calls = 0;
    files.failedOp.clear();
    files.failAt = n;
    const auto lines = run(config());
    files.failAt = 0;
    SCOPED_TRACE("operation " + std::to_string(n) + " of " + std::to_string(total) + ": " +
                 files.failedOp);
    // Every round reaches the operation it fails: the update runs as it did above.
    ASSERT_FALSE(files.failedOp.empty()) << ::testing::PrintToString(lines);
    const std::string v = version();
    EXPECT_TRUE(v == floorTag || v == newest) << v;
    expectTidy();
    const bool logged = std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find("injected failure #" + std::to_string(n)) != std::string::npos;
    });
    // Only the durability steps after a rename may fail quietly: the file is in place already.
    if (!logged) {
      EXPECT_EQ(files.failedOp.rfind("syncDir", 0), 0u) << ::testing::PrintToString(lines);
    }
    // The record always describes the build in place, or it could never be updated again.
    EXPECT_EQ(recorded().archive,
              v == floorTag ? before.archive : digestOf(fixture(newest, archiveName)));
    EXPECT_EQ(recorded().sha256, digestOf(readFile(paths::join(tools, exe("yt-dlp")))));
  }
}

#ifndef _WIN32
// A stop ends the transfer under way at once: nothing half-written stays, and the run ends.
TEST_F(ytdlpUpdate, StopEndsTheTransferAndTheRun) {
  latestIs(newest);
  offer(newest);
  httpsReply held{200, fixture(newest, archiveName), {}, {}, true};
  srv->route(download(newest, archiveName), held);
  http::request req;
  req.method = "POST";
  http::response res;
  handleSetup(st, req, res, config());
  ASSERT_TRUE(eventually([this] { return srv->holding(); }, 30));
  {
    checkedLock lock(st.stateMu);
    st.stopRequested = true;  // what the stop route does
  }
  EXPECT_TRUE(eventually([this] { return !isRunning(); }, 5));
  checkedLock lock(st.stateMu);
  EXPECT_EQ(std::vector<std::string>(st.logLines.begin(), st.logLines.end()),
            (std::vector<std::string>{"yt-dlp indiriliyor...", "Durduruldu"}));
  srv->release();
  EXPECT_EQ(sorted(listDir(tools)), (std::vector<std::string>{exe("deno"), exe("ffmpeg")}));
}

TEST_F(ytdlpUpdate, AStalledTransferFailsAndLeavesNothing) {
  latestIs(newest);
  offer(newest);
  srv->route(download(newest, archiveName), {200, fixture(newest, archiveName), {}, {}, true});
  setupConfig cfg = config();
  cfg.stallSeconds = 2;
  const auto lines = run(cfg);
  srv->release();
  ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[1].find("saniyedir neredeyse hiç veri taşımıyor"), std::string::npos) << lines[1];
  EXPECT_EQ(sorted(listDir(tools)), (std::vector<std::string>{exe("deno"), exe("ffmpeg")}));
}
#endif

}  // namespace
