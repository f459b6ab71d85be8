// Tool provisioning: whole runs of the setup route against a local HTTPS server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/service.h"
#include "platform/paths.h"
#include "platform/digest.h"
#include "platform/process.h"
#include "support/support.h"
#include "product/locator.h"
#include "tools/record.h"
#include "state/control.h"
#include "state/status.h"
#include "tools/setup.h"
#ifdef _WIN32
#include "support/wine-https.h"
#else
#include "support/https-server.h"
#endif

namespace {

using namespace testing_support;

// A tool's file name on this platform.
std::string exe(const std::string& name) { return name + std::string(paths::exeSuffix); }

// A user with an empty data folder and a search path without any tool.
struct setupTest : ::testing::Test {
  tempFolder home;
  // Starts empty and is the whole PATH, so the locator finds no tool on the search path unless a
  // test writes one here.
  tempFolder bin;
  scopedEnv path{"PATH", bin.path()};
  scopedEnv xdg{"XDG_DATA_HOME", home.path()};
  scopedEnv localAppData{"LocalAppData", home.path()};
  // Members are built in declaration order, so toolsDir() runs after the scopedEnv members above
  // have replaced the environment.
  std::string tools = toolsDir();
  // Shared with the run that handleSetup starts. Every read in these tests goes through stateMu,
  // because that run writes running and logLines from its own thread.
  sharedState st;

  // Waits up to eventually's limit of 30 for the run to end.
  void TearDown() override {
    // The run holds a reference to the state; it must be over before the state goes.
    EXPECT_TRUE(eventually([this] { return !isRunning(); }, 30));
  }

  // Reads the flag under stateMu so it never races the run thread's writes.
  bool isRunning() {
    checkedLock lock(st.stateMu);
    return st.running;
  }
  // Copies the deque into a vector under the lock, so later comparisons work on a snapshot the run
  // cannot change.
  std::vector<std::string> log() {
    checkedLock lock(st.stateMu);
    return {st.logLines.begin(), st.logLines.end()};
  }
  // Calls the handler directly, without the service. The route answers 200 with no body and no
  // headers whether it starts a run, ignores a GET or finds a run active. Only the log and the
  // tools folder show what happened.
  void post(const setupConfig& cfg, const std::string& method = "POST") {
    http::request req;
    req.method = method;
    http::response res;
    handleSetup(st, req, res, cfg);
    EXPECT_EQ(res.status, 200);
    EXPECT_TRUE(res.body.empty());
    EXPECT_TRUE(res.headers.empty());
  }
  // Posts and waits for the run to end.
  std::vector<std::string> run(const setupConfig& cfg) {
    // post returns before the run ends, so the wait is needed before the log is final.
    post(cfg);
    EXPECT_TRUE(eventually([this] { return !isRunning(); }, 30));
    return log();
  }
  // A tiny executable script under the platform's tool name. It is enough for the locator to count
  // the tool as present.
  void placeTool(const std::string& name) {
    makeDir(tools);
    writeFile(paths::join(tools, exe(name)), "#!/bin/sh\n", true);
  }
};

// The last log line of a run that ends with every tool in place. Tests that expect it missing show
// a run that failed somewhere.
const std::string closing = "Motor hazırlığı tamamlandı.";

// With every tool present, the earlier log line is gone after the run, so a run clears the log.
// The track rows are left as they were.
TEST_F(setupTest, AllThreePresentOnlyClosingLine) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  placeTool("deno");
  st.logline("an older line");
  st.tracks.push_back({"Şarkı", "Tamamlandı", "100%"});
  setupConfig cfg;
  // The addresses are never requested: nothing is missing, so the run writes only the closing
  // line.
  cfg.ytdlp = {"https://127.0.0.1:1/never", "yt-dlp.zip", "yt-dlp", "2026.10.26",
               std::string(64, '0')};
  cfg.ffmpeg = endpoint{"https://127.0.0.1:1/never", std::string(64, '0')};
  cfg.deno = {"https://127.0.0.1:1/never", std::string(64, '0')};
  EXPECT_EQ(run(cfg), std::vector<std::string>{closing});
  // Nothing was placed, so no record file is written.
  EXPECT_FALSE(fileExists(tools + "/provisioned.json"));
  ASSERT_EQ(st.tracks.size(), 1u);
  EXPECT_EQ(st.tracks[0].Status, "Tamamlandı");
}

// With every variable that could name a data folder unset, the run cannot find a tools folder. It
// logs one line and ends.
TEST_F(setupTest, WithoutDataFolderOneLineAndNothingCreated) {
  scopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
  scopedEnv noHome("HOME", std::nullopt);
  scopedEnv noLocalAppData("LocalAppData", std::nullopt);
  // The expected line is the same on every platform.
  EXPECT_EQ(run({}), std::vector<std::string>{"%LocalAppData% is not defined"});
  EXPECT_FALSE(isRunning());
}

// A regular file is given as the data folder, so making the tools folder beneath it fails. The
// single log line names that path.
TEST_F(setupTest, ToolsFolderThatCannotBeMadeEndsTheRun) {
  const std::string blocker = home / "file";
  writeFile(blocker, "");
  scopedEnv xdgFile("XDG_DATA_HOME", blocker);
  scopedEnv localAppDataFile("LocalAppData", blocker);
  const auto lines = run({});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(blocker), std::string::npos) << lines[0];
  EXPECT_FALSE(isRunning());
}

TEST_F(setupTest, MissingFfmpegOnLinuxPointsToThePackageManager) {
  placeTool("yt-dlp");
  setupConfig cfg;
  // Without an FFmpeg address the run logs one line with the package-manager hint and stops.
  // Nothing else is fetched, and the tools folder keeps only the yt-dlp that was there.
  cfg.ffmpeg.reset();  // the Linux default: FFmpeg comes from the system's packages
  const auto lines = run(cfg);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("FFmpeg"), std::string::npos);
  EXPECT_NE(lines[0].find("sudo apt install ffmpeg"), std::string::npos) << lines[0];
  EXPECT_EQ(listDir(tools), std::vector<std::string>{exe("yt-dlp")});
}

// A GET starts nothing. A POST while a batch holds running is also ignored.
TEST_F(setupTest, GetOrBusyChangesNothing) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  st.logline("batch line");
  post({}, "GET");
  EXPECT_EQ(log(), std::vector<std::string>{"batch line"});
  EXPECT_FALSE(isRunning());

  {
    checkedLock lock(st.stateMu);
    // Sets the flag by hand, as an active batch would.
    st.running = true;  // a batch download is active
  }
  post({});
  // Gives a run that was started by mistake time to write to the log before it is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log(), std::vector<std::string>{"batch line"});
  EXPECT_TRUE(isRunning());
  checkedLock lock(st.stateMu);
  // Cleared so that TearDown's wait for the run to end does not time out.
  st.running = false;
}

// The same route through the real service: svc.open() returns false on success, and both methods
// answer 200 with an empty body.
TEST_F(setupTest, RouteIsRegisteredOnTheService) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  placeTool("deno");
  service svc;
  ASSERT_FALSE(svc.open());
  const auto get = request("GET", svc.baseURL + "/setup");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "");
  const auto a = request("POST", svc.baseURL + "/setup");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  // Waits for both conditions, since the POST may be answered before the run has set running or
  // written its line.
  EXPECT_TRUE(eventually([&] {
    checkedLock lock(svc.state.stateMu);
    return !svc.state.running && !svc.state.logLines.empty();
  }));
  checkedLock lock(svc.state.stateMu);
  EXPECT_EQ(svc.state.logLines, std::deque<std::string>{closing});
}

// The bytes of an archive with the given entries.
std::string zipOf(const std::vector<zipEntry>& entries) {
  // The archive is built in a temporary folder that is removed on return, so only its bytes
  // remain.
  tempFolder tmp;
  makeZip(tmp / "z.zip", entries);
  return readFile(tmp / "z.zip");
}

// The runtime's archive as its publisher lays it out: the program alone at the top.
std::string fakeDenoZip() { return zipOf({{exe("deno"), readFile(fakePath("fake-deno"))}}); }

// The exact --version output that the tests expect from the runtime placed from fakeDenoZip.
const std::string fakeDenoVersion = "deno 2.9.5 (stable, release, x86_64)\n";

#ifndef _WIN32

// The yt-dlp release the build names as its floor, as the provisioning tests' fixtures hold it
// (helpers/make-ytdlp-releases.py).
const std::string floorTag = "2026.10.26";
const std::string ytdlpArchive = "yt-dlp_linux.zip";
// Read fresh on each call from the fixtures under FAKES_DIR.
std::string floorArchive() {
  return readFile(std::string(FAKES_DIR) + "/ytdlp-releases/" + floorTag + "/" + ytdlpArchive);
}
// SetUp answers this with a 302 to the floor tag's page.
const std::string latestPath = "/releases/latest";
const std::string ytdlpPath = "/releases/download/" + floorTag + "/" + ytdlpArchive;

// Runs against a local server that offers yt-dlp's newest release (the floor) under
// "/releases", the FFmpeg archive at "/ffmpeg.zip" and the runtime's archive, holding the
// stand-in deno, at "/deno.zip".
struct downloadTest : setupTest {
  httpsServer srv;
  // Kept so that config() can take the digest of exactly the bytes on offer.
  std::string zipBytes;
  std::string denoZip;

  // An empty zipDigest means the digest of the offered archive, so offerZip must come before
  // config(). A non-empty one lets a test give a digest that does not match.
  setupConfig config(const std::string& zipDigest = "") {
    setupConfig cfg;
    // Releases base, archive name, name inside the archive, floor tag and the digest of the
    // fixture archive.
    cfg.ytdlp = {srv.url("/releases"), ytdlpArchive, "yt-dlp_linux", floorTag,
                 digestOf(floorArchive())};
    cfg.ffmpeg =
        endpoint{srv.url("/ffmpeg.zip"), zipDigest.empty() ? digestOf(zipBytes) : zipDigest};
    cfg.deno = {srv.url("/deno.zip"), digestOf(denoZip)};
    // Makes the client trust this server's certificate.
    // UntrustedServerFailsEveryFetchAndLeavesNothing swaps in another CA.
    cfg.caFile = srv.caFile();
    return cfg;
  }
  // Replaces the route, so a test can change the archive between runs.
  void offerZip(const std::vector<zipEntry>& entries) {
    zipBytes = zipOf(entries);
    srv.route("/ffmpeg.zip", {200, zipBytes, {}, {}, false});
  }
  void offerDeno(const std::string& bytes) {
    denoZip = bytes;
    srv.route("/deno.zip", {200, denoZip, {}, {}, false});
  }
  // A file that an earlier run placed from `url` and that nobody changed since.
  void placedEarlier(const std::string& file, const std::string& content, const std::string& url) {
    // The file is written first so that the recorded digest matches it as it lies on disk.
    makeDir(tools);
    writeFile(paths::join(tools, file), content, true);
    // Starts from the current record so that calling this several times keeps the earlier entries.
    // writeRecord returns false on success.
    placements rec = readRecord(tools);
    rec[file] = {url, digestOf(content)};
    ASSERT_FALSE(writeRecord(tools, rec));
  }
  // The last route field holds the transfer halfway until release() when true.
  void SetUp() override {
    srv.route(latestPath, {302, "", {{"Location", "/releases/tag/" + floorTag}}, {}, false});
    srv.route(ytdlpPath, {200, floorArchive(), {}, {}, false});
    offerDeno(fakeDenoZip());
  }
  void TearDown() override {
    // release() comes before the base TearDown, whose wait would otherwise run out on a held
    // transfer.
    srv.release();  // a test that failed midway must not leave its run waiting forever
    setupTest::TearDown();
  }
};

// Only bin's ffmpeg and ffprobe are taken, without their folder prefix. ffplay and LICENSE are
// left behind.
TEST_F(downloadTest, FetchesAllThreeAndRecordsWhatItPlaced) {
  offerZip({{"ffmpeg-9/bin/ffmpeg", "ffmpeg bytes"},
            {"ffmpeg-9/bin/ffprobe", "ffprobe bytes"},
            {"ffmpeg-9/bin/ffplay", "ffplay bytes"},
            {"ffmpeg-9/LICENSE", "license"}});
  // The log order shows the fetch order: yt-dlp, then FFmpeg, then the runtime.
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"yt-dlp indiriliyor...", "FFmpeg indiriliyor...",
                                      "Deno indiriliyor...", closing}));
  // "_internal" comes with the yt-dlp download. Runs that fetch no yt-dlp do not have it.
  EXPECT_EQ(sorted(listDir(tools)),
            (std::vector<std::string>{"_internal", "deno", "ffmpeg", "ffprobe", "provisioned.json",
                                      "yt-dlp"}));
  EXPECT_EQ(readFile(tools + "/ffprobe"), "ffprobe bytes");
  // PATH holds no tools, so the locator returns the tools folder's copy.
  EXPECT_EQ(tool("yt-dlp"), tools + "/yt-dlp");
  // The fetched yt-dlp and every unpacked tool run as they are.
  for (const char* name : {"yt-dlp", "ffmpeg", "ffprobe", "deno"})
    EXPECT_TRUE(isExecutable(tools + "/" + name)) << name;
  EXPECT_EQ(plat::runCollected(tool("yt-dlp"), {"--version"}).output, floorTag + "\n");
  EXPECT_EQ(plat::runCollected(tool("deno"), {"--version"}).output, fakeDenoVersion);

  // The record names every placed file, its address and the digest of the file as it lies there.
  const auto doc = nlohmann::json::parse(readFile(tools + "/provisioned.json"));
  // yt-dlp is recorded under the download address reached through the redirect, not the configured
  // "/releases" base.
  const std::pair<const char*, std::string> from[] = {{"yt-dlp", srv.url(ytdlpPath)},
                                                      {"ffmpeg", srv.url("/ffmpeg.zip")},
                                                      {"ffprobe", srv.url("/ffmpeg.zip")},
                                                      {"deno", srv.url("/deno.zip")}};
  // Four entries: neither "_internal" nor the record file itself is recorded.
  ASSERT_EQ(doc.size(), 4u) << doc.dump();
  for (const auto& [name, url] : from) {
    EXPECT_EQ(doc[name]["url"], url) << name;
    EXPECT_EQ(doc[name]["sha256"], digestOf(readFile(tools + "/" + name))) << name;
  }
}

// Tools found on PATH are left alone. The release lookup and the runtime's archive are never
// requested.
TEST_F(downloadTest, YtdlpFoundElsewhereOnlyFfmpegIsFetched) {
  writeFile(bin / "yt-dlp", "#!/bin/sh\n", true);
  writeFile(bin / "deno", "#!/bin/sh\n", true);
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  EXPECT_EQ(run(config()), (std::vector<std::string>{"FFmpeg indiriliyor...", closing}));
  EXPECT_EQ(srv.hits(latestPath), 0);
  EXPECT_EQ(srv.hits("/deno.zip"), 0);
  EXPECT_EQ(sorted(listDir(tools)), (std::vector<std::string>{"ffmpeg", "provisioned.json"}));
}

// Tools already in the tools folder count as present. deno keeps its content.
TEST_F(downloadTest, RuntimePresentYtdlpMissingOnlyYtdlpIsFetched) {
  placeTool("ffmpeg");
  placeTool("deno");
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  EXPECT_EQ(run(config()), (std::vector<std::string>{"yt-dlp indiriliyor...", closing}));
  EXPECT_EQ(srv.hits("/ffmpeg.zip"), 0);
  EXPECT_EQ(srv.hits("/deno.zip"), 0);
  EXPECT_EQ(readFile(tools + "/deno"), "#!/bin/sh\n");
}

// A failed yt-dlp download is logged and the other tools still arrive, but without yt-dlp the
// closing line never comes.
TEST_F(downloadTest, YtdlpRefusedStillLetsTheOtherToolsArriveButNeverCloses) {
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  srv.route(ytdlpPath, {404, "gone", {}, {}, false});
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"yt-dlp indiriliyor...", "HTTP 404", "FFmpeg indiriliyor...",
                                      "Deno indiriliyor..."}));
  EXPECT_FALSE(isRunning());
  EXPECT_EQ(sorted(listDir(tools)),
            (std::vector<std::string>{"deno", "ffmpeg", "provisioned.json"}));
}

// The error names the expected digest. The run stops there, so the runtime's archive is never
// requested and the archive with the wrong digest does not stay behind.
TEST_F(downloadTest, DigestMismatchOfTheArchiveEndsTheRun) {
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  const auto lines = run(config(digestOf("another archive")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "FFmpeg indiriliyor...");
  EXPECT_NE(lines[2].find(digestOf("another archive")), std::string::npos) << lines[2];
  // yt-dlp, fetched before, stays.
  EXPECT_EQ(sorted(listDir(tools)),
            (std::vector<std::string>{"_internal", "provisioned.json", "yt-dlp"}));
  EXPECT_EQ(srv.hits("/deno.zip"), 0);
}

// A runtime archive with the wrong digest leaves nothing, not even a record file, and the locator
// finds no deno.
TEST_F(downloadTest, DigestMismatchOfTheRuntimePlacesNothing) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  setupConfig cfg = config();
  cfg.deno.sha256 = digestOf("another runtime");
  const auto lines = run(cfg);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Deno indiriliyor...");
  EXPECT_NE(lines[1].find(digestOf("another runtime")), std::string::npos) << lines[1];
  EXPECT_EQ(sorted(listDir(tools)), (std::vector<std::string>{"ffmpeg", "yt-dlp"}));
  EXPECT_EQ(tool("deno"), "");
}

// Only an entry named exactly "deno" at the top of the archive counts.
TEST_F(downloadTest, RuntimeArchiveWithoutTheRuntimeIsAFailure) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  // Near misses only: another case, another platform's name, a folder of that name.
  offerDeno(zipOf(
      {{"DENO", "capitals"}, {"deno.exe", "windows"}, {"deno/", ""}, {"deno/README.md", "docs"}}));
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"Deno indiriliyor...",
                                      srv.url("/deno.zip") + ": no deno in the archive"}));
  EXPECT_EQ(sorted(listDir(tools)), (std::vector<std::string>{"ffmpeg", "yt-dlp"}));
}

// Case matters here too: "bin/FFMPEG" is not taken. The run ends before the runtime, and the
// archive is removed.
TEST_F(downloadTest, ArchiveWithoutToolsIsRemovedAndToolsStayMissing) {
  offerZip({{"README.txt", "nothing here"}, {"bin/FFMPEG", "capitals"}});
  // No FFmpeg to run is a failure, never "ready".
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"yt-dlp indiriliyor...", "FFmpeg indiriliyor...",
                                      srv.url("/ffmpeg.zip") + ": no ffmpeg in the archive"}));
  EXPECT_EQ(sorted(listDir(tools)),
            (std::vector<std::string>{"_internal", "provisioned.json", "yt-dlp"}));
  http::response res;
  handleStatus(st, {}, res);
  // The status route reports the tools as missing after the failed run.
  EXPECT_NE(res.body.find("\"tools\":false"), std::string::npos) << res.body;
}

TEST_F(downloadTest, NotAnArchiveStaysUntilTheNextRunReplacesIt) {
  // Set before config(), so the digest matches and the failure comes from reading the archive. The
  // body stays as ffmpeg.zip.
  zipBytes = "<html>a login page, not an archive</html>";
  srv.route("/ffmpeg.zip", {200, zipBytes, {}, {}, false});
  const auto lines = run(config());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("Not a zip archive"), std::string::npos) << lines[2];
  EXPECT_EQ(readFile(tools + "/ffmpeg.zip"), zipBytes);

  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}, {"bin/ffprobe", "probe bytes"}});
  // yt-dlp is already in place, so the second run begins with FFmpeg and its good archive replaces
  // the leftover file.
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"FFmpeg indiriliyor...", "Deno indiriliyor...", closing}));
  EXPECT_EQ(sorted(listDir(tools)),
            (std::vector<std::string>{"_internal", "deno", "ffmpeg", "ffprobe", "provisioned.json",
                                      "yt-dlp"}));
}

TEST_F(downloadTest, BadEntryIsLoggedAndWithoutFfmpegTheRunDoesNotClose) {
  placeTool("deno");
  // The entry is stored rather than deflated, so its marker bytes appear verbatim in the archive.
  offerZip({{"bin/ffmpeg", "CORRUPT-ME" + std::string(500, 'f'), true}, {"bin/ffprobe", "probe"}});
  std::string bytes = zipBytes;
  // Flipping one bit of the stored data breaks that entry's CRC while the archive still opens.
  bytes[bytes.find("CORRUPT-ME")] ^= 0x20;
  zipBytes = bytes;
  // Re-offered after the change so that config() digests the bytes actually served.
  srv.route("/ffmpeg.zip", {200, zipBytes, {}, {}, false});
  const auto lines = run(config());
  ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(lines);
  // The CRC error is logged, ffprobe from the same archive is still placed, and with no ffmpeg the
  // run does not close.
  EXPECT_NE(lines[2].find("CRC"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], srv.url("/ffmpeg.zip") + ": no ffmpeg in the archive");
  EXPECT_EQ(readFile(tools + "/ffprobe"), "probe");
  EXPECT_FALSE(fileExists(tools + "/ffmpeg"));  // never half a tool where the locator looks
  EXPECT_FALSE(fileExists(tools + "/ffmpeg.tmp"));
  EXPECT_FALSE(fileExists(tools + "/ffmpeg.zip"));
}

// With a CA that did not sign the server, each fetch fails. The lookup's error comes before the
// yt-dlp line, and the download is then still tried at the floor tag's address.
TEST_F(downloadTest, UntrustedServerFailsEveryFetchAndLeavesNothing) {
  setupConfig cfg = config();
  cfg.caFile = srv.otherCaFile();
  const auto lines = run(cfg);
  // Five lines: lookup error, yt-dlp, its error, FFmpeg and its error. The run never reaches the
  // runtime.
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  EXPECT_NE(lines[0].find(srv.url(latestPath)), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], "yt-dlp indiriliyor...");
  EXPECT_NE(lines[2].find(srv.url(ytdlpPath)), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], "FFmpeg indiriliyor...");
  EXPECT_TRUE(listDir(tools).empty());
}

TEST_F(downloadTest, RouteAnswersAtOnceAndASecondSetupIsIgnored) {
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  // Holds the yt-dlp transfer so the state can be checked mid-run.
  srv.route(ytdlpPath, {200, floorArchive(), {}, {}, true});  // held halfway until released
  post(config());
  // The answer came back while the transfer is still under way.
  ASSERT_TRUE(eventually([this] { return srv.holding(); }));
  EXPECT_TRUE(isRunning());
  EXPECT_EQ(log(), std::vector<std::string>{"yt-dlp indiriliyor..."});
  EXPECT_FALSE(fileExists(tools + "/yt-dlp"));  // nothing half-written where the locator looks

  // A second POST while the first run is active starts nothing; the single hit on ytdlpPath at the
  // end confirms it.
  post(config());  // ignored: a run is active
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(isRunning());
  EXPECT_EQ(log(), std::vector<std::string>{"yt-dlp indiriliyor..."});

  srv.release();
  ASSERT_TRUE(eventually([this] { return !isRunning(); }));
  EXPECT_EQ(log(), (std::vector<std::string>{"yt-dlp indiriliyor...", "FFmpeg indiriliyor...",
                                             "Deno indiriliyor...", closing}));
  EXPECT_EQ(srv.hits(ytdlpPath), 1);
}

// A stop during a run ends it at once, and the program can then end as after a stopped batch.
TEST_F(downloadTest, StopDuringARunEndsItAndExitWorksAfterwards) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  // Holds the runtime's transfer so the stop arrives during it.
  srv.route("/deno.zip", {200, fakeDenoZip(), {}, {}, true});
  post(config());
  ASSERT_TRUE(eventually([this] { return srv.holding(); }));
  http::request stop;
  stop.method = "POST";
  http::response res;
  // The stop ends the run within 5 and adds its own log line. No runtime and no record are left.
  handleStop(st, stop, res);
  ASSERT_TRUE(eventually([this] { return !isRunning(); }, 5));
  EXPECT_EQ(log(), (std::vector<std::string>{"Deno indiriliyor...", "Durduruldu"}));
  EXPECT_EQ(sorted(listDir(tools)), (std::vector<std::string>{"ffmpeg", "yt-dlp"}));
  // Lets the held server side finish its answer.
  srv.release();
}

// ---- refreshing what we placed ---------------------------------------------------------------

TEST_F(downloadTest, MalformedRecordGivesWayToTheNextPlacement) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  // A record that cannot be parsed counts as empty. The run writes a fresh one holding only what
  // it placed and leaves the unrecorded yt-dlp alone.
  writeFile(tools + "/provisioned.json", "{\"yt-dlp\": [");
  EXPECT_EQ(run(config()), (std::vector<std::string>{"Deno indiriliyor...", closing}));
  const placements rec = readRecord(tools);
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec.at("deno").url, srv.url("/deno.zip"));
  EXPECT_EQ(readFile(tools + "/yt-dlp"), "#!/bin/sh\n");
}

TEST_F(downloadTest, OurFfmpegPairAndRuntimeAreRefreshedTogether) {
  placeTool("yt-dlp");
  // Recorded files whose content still matches the record are replaced by the run, which logs the
  // update wording instead of the download wording.
  placedEarlier("ffmpeg", "old ffmpeg", "https://old.example.test/ffmpeg.zip");
  placedEarlier("ffprobe", "old ffprobe", "https://old.example.test/ffmpeg.zip");
  placedEarlier("deno", "old deno", "https://old.example.test/deno.zip");
  offerZip({{"bin/ffmpeg", "new ffmpeg"}, {"bin/ffprobe", "new ffprobe"}});
  EXPECT_EQ(run(config()), (std::vector<std::string>{"FFmpeg güncelleniyor...",
                                                     "Deno güncelleniyor...", closing}));
  EXPECT_EQ(readFile(tools + "/ffmpeg"), "new ffmpeg");
  EXPECT_EQ(readFile(tools + "/ffprobe"), "new ffprobe");
  EXPECT_EQ(plat::runCollected(tool("deno"), {"--version"}).output, fakeDenoVersion);
  const placements rec = readRecord(tools);
  EXPECT_EQ(rec.at("ffprobe").url, srv.url("/ffmpeg.zip"));
  EXPECT_EQ(rec.at("ffprobe").sha256, digestOf("new ffprobe"));
  EXPECT_EQ(rec.at("deno").url, srv.url("/deno.zip"));
  // yt-dlp was not fetched, so no "_internal" appears.
  EXPECT_EQ(sorted(listDir(tools)),
            (std::vector<std::string>{"deno", "ffmpeg", "ffprobe", "provisioned.json", "yt-dlp"}));
}

TEST_F(downloadTest, FfmpegPairIsReplacedWholeOrNotAtAll) {
  placeTool("yt-dlp");
  placeTool("deno");
  const std::string old = "https://old.example.test/ffmpeg.zip";
  placedEarlier("ffmpeg", "old ffmpeg", old);
  placedEarlier("ffprobe", "old ffprobe", old);
  // An archive without ffprobe replaces neither file: the pair stays old and the run does not
  // close.
  offerZip({{"bin/ffmpeg", "new ffmpeg"}});  // a new layout without ffprobe
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"FFmpeg güncelleniyor...",
                                      srv.url("/ffmpeg.zip") + ": no ffprobe in the archive"}));
  EXPECT_EQ(readFile(tools + "/ffmpeg"), "old ffmpeg");
  EXPECT_EQ(readFile(tools + "/ffprobe"), "old ffprobe");
  EXPECT_EQ(sorted(listDir(tools)),
            (std::vector<std::string>{"deno", "ffmpeg", "ffprobe", "provisioned.json", "yt-dlp"}));

  // A pair of which the user changed one file is theirs as a whole.
  writeFile(tools + "/ffprobe", "the user's own ffprobe", true);
  offerZip({{"bin/ffmpeg", "new ffmpeg"}, {"bin/ffprobe", "new ffprobe"}});
  EXPECT_EQ(run(config()), std::vector<std::string>{closing});
  EXPECT_EQ(readFile(tools + "/ffmpeg"), "old ffmpeg");
}

#ifdef REAL_DENO
// The runtime users really get: the publisher's Linux build, taken from its npm package by the
// test command and zipped here the way the release archive holds it.
TEST_F(downloadTest, RealRuntimeFromNpmArrivesRunnable) {
  // Skipped when the test command could not provide the binary.
  if (!fileExists(REAL_DENO)) GTEST_SKIP() << "npm had no copy of @deno/linux-x64-glibc";
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  // Stored, not deflated: the test is about the binary, and deflating 95 MB takes many seconds.
  offerDeno(zipOf({{"deno", readFile(REAL_DENO), true}}));
  const auto lines = run(config());
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front(), "Deno indiriliyor...");
  EXPECT_EQ(lines.back(), closing);
  // A 96 MB archive says how far it has come, at most every tenth of the way.
  EXPECT_LE(lines.size(), 11u);
  for (std::size_t i = 1; i + 1 < lines.size(); ++i)
    EXPECT_EQ(lines[i].rfind("Deno indiriliyor... %", 0), 0u) << lines[i];
  // A binary this large may need long to start, so the deadline is extended.
  const auto ran =
      plat::runCollected(tool("deno"), {"--version"},
                         {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60)});
  EXPECT_FALSE(ran.status.failed) << ran.status.text;
  EXPECT_EQ(ran.output.rfind("deno 2.9.5 (stable, release, x86_64", 0), 0u) << ran.output;
}
#endif

#else  // _WIN32

// The Windows build under Wine: its own HTTPS client, file names and programs, against a server
// on the Linux side. (yt-dlp's own releases: ytdlp_update_test.cpp.)
struct wineDownloadTest : setupTest {
  wineHttpsServer srv;
  // The archive keeps the tools under a versioned folder with Windows names. Only the file names
  // are placed.
  std::string ffmpegZip = zipOf({{"ffmpeg-9.0.2-essentials_build/bin/ffmpeg.exe", "ffmpeg"},
                                 {"ffmpeg-9.0.2-essentials_build/bin/ffprobe.exe", "ffprobe"}});
  std::string denoZip = fakeDenoZip();

  void SetUp() override {
    // The server on the Linux side may be unavailable. The test is then skipped rather than
    // failed.
    if (!srv.ok()) GTEST_SKIP() << srv.why();
    srv.put("ffmpeg.zip", ffmpegZip);
    srv.put("deno.zip", denoZip);
  }
  // No yt-dlp address is given: each test places yt-dlp itself.
  setupConfig config() {
    setupConfig cfg;
    cfg.ffmpeg = endpoint{srv.url("ffmpeg.zip"), digestOf(ffmpegZip)};
    cfg.deno = {srv.url("deno.zip"), digestOf(denoZip)};
    cfg.caFile = srv.caFile();
    return cfg;
  }
};

TEST_F(wineDownloadTest, RuntimeLandsBesideYtdlpAndEveryFileIsRecorded) {
  placeTool("yt-dlp");  // the user's own: never checked or touched
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"FFmpeg indiriliyor...", "Deno indiriliyor...", closing}));
  EXPECT_EQ(sorted(listDir(tools)),
            (std::vector<std::string>{"deno.exe", "ffmpeg.exe", "ffprobe.exe", "provisioned.json",
                                      "yt-dlp.exe"}));
  EXPECT_EQ(tool("deno"), paths::join(tools, "deno.exe"));
  // The runtime is placed in the same folder as yt-dlp.
  EXPECT_EQ(paths::dir(tool("deno")), paths::dir(tool("yt-dlp")));
  EXPECT_EQ(plat::runCollected(tool("deno"), {"--version"}).output, fakeDenoVersion);
  const placements rec = readRecord(tools);
  // Three entries: the user's yt-dlp.exe is not recorded.
  ASSERT_EQ(rec.size(), 3u);
  for (const auto& [name, p] : rec)
    EXPECT_EQ(p.sha256, digestOf(readFile(paths::join(tools, name)))) << name;
  EXPECT_EQ(rec.at("ffprobe.exe").url, srv.url("ffmpeg.zip"));
  EXPECT_EQ(rec.at("deno.exe").url, srv.url("deno.zip"));
}

#endif  // _WIN32

}  // namespace
