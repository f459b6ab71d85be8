// Tool provisioning: ZIP unpacking on real archives, and whole runs of the setup route against a
// local HTTPS server.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <thread>

#include "app/service.h"
#include "platform/paths.h"
#include "platform/platform.h"
#include "support/support.h"
#include "tools/locator.h"
#include "tools/setup.h"
#include "tools/unzip.h"
#ifndef _WIN32
#include "support/https-server.h"
#endif

namespace {

using namespace testing_support;

struct zipEntry {
  std::string name;
  std::string content;
  bool stored = false;  // stored as is; otherwise deflated
};

// Builds a real archive with the entries in the given (central-directory) order.
void makeZip(const std::string& path, const std::vector<zipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const zipEntry& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(za);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                             e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Flips one byte inside a stored entry's data, so its CRC-32 no longer matches.
void corrupt(const std::string& path, const std::string& marker) {
  std::string bytes = readFile(path);
  const std::size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 0x20;
  writeFile(path, bytes);
}

std::string bigText() {
  std::string s;
  for (int i = 0; s.size() < 300000; ++i) s += "frame " + std::to_string(i) + "\n";
  return s;
}

struct unzipRun {
  std::vector<std::string> log;
  error err;
};

unzipRun unpack(const std::string& zipPath, const std::string& dir,
                const std::vector<std::string>& names) {
  unzipRun r;
  r.err = unpackTools(zipPath, dir, names, [&r](const std::string& line) { r.log.push_back(line); });
  return r;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

const std::vector<std::string> windowsNames = {"ffmpeg.exe", "ffprobe.exe"};

TEST(Unzip, LastElement) {
  const std::pair<std::string, std::string> cases[] = {
      {"ffmpeg.exe", "ffmpeg.exe"},       {"a/b/ffmpeg.exe", "ffmpeg.exe"},
      {"a\\b\\ffprobe.exe", "ffprobe.exe"}, {"a/b\\c", "c"},
      {"dir/", ""},                       {"../../x/ffmpeg.exe", "ffmpeg.exe"},
  };
  for (const auto& [name, last] : cases) EXPECT_EQ(lastElement(name), last) << name;
}

TEST(Unzip, TakesOnlyExactNamesAndWritesThemFlat) {
  tempFolder tmp;
  const std::string dir = tmp / "tools";
  makeDir(dir);
  const std::string big = bigText();
  makeZip(tmp / "a.zip", {
                             {"ffmpeg-9.0.2-essentials_build/", ""},
                             {"ffmpeg-9.0.2-essentials_build/bin/ffmpeg.exe", big},
                             {"ffmpeg-9.0.2-essentials_build/bin\\ffprobe.exe", "probe", true},
                             {"ffmpeg-9.0.2-essentials_build/bin/ffplay.exe", "play"},
                             {"ffmpeg-9.0.2-essentials_build/bin/FFMPEG.EXE", "capitals"},
                             {"ffmpeg-9.0.2-essentials_build/doc/ffmpeg.exe.html", "doc"},
                             {"ffmpeg-9.0.2-essentials_build/bin/ffmpeg", "linux name"},
                         });
  const unzipRun r = unpack(tmp / "a.zip", dir, windowsNames);
  EXPECT_FALSE(r.err) << r.err.text;
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(sorted(listDir(dir)), (std::vector<std::string>{"ffmpeg.exe", "ffprobe.exe"}));
  EXPECT_EQ(readFile(dir + "/ffmpeg.exe"), big);
  EXPECT_EQ(readFile(dir + "/ffprobe.exe"), "probe");
  EXPECT_TRUE(fileExists(tmp / "a.zip"));  // removing the archive is the caller's step
}

TEST(Unzip, LinuxNamesAreMatchedTheSameWay) {
  tempFolder tmp;
  makeZip(tmp / "a.zip", {{"x/bin/ffmpeg", "linux"}, {"x/bin/ffmpeg.exe", "windows"},
                          {"x/bin/FFprobe", "capitals"}});
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), {"ffmpeg", "ffprobe"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(sorted(listDir(tmp.path())), (std::vector<std::string>{"a.zip", "ffmpeg"}));
  EXPECT_EQ(readFile(tmp / "ffmpeg"), "linux");
}

TEST(Unzip, LaterEntryWithTheSameLastElementWins) {
  tempFolder tmp;
  makeZip(tmp / "a.zip",
          {{"one/ffmpeg.exe", "first"}, {"two/ffmpeg.exe", "second"}, {"ffprobe.exe", "probe"}});
  EXPECT_FALSE(unpack(tmp / "a.zip", tmp.path(), windowsNames).err);
  EXPECT_EQ(readFile(tmp / "ffmpeg.exe"), "second");
}

TEST(Unzip, EntryNamesNeverLeadOutOfTheFolder) {
  tempFolder tmp;
  const std::string dir = tmp / "a/b/tools";
  std::filesystem::create_directories(dir);
  makeZip(tmp / "evil.zip", {{"../../x/ffmpeg.exe", "escaped?"},
                             {"/abs/ffprobe.exe", "rooted?"},
                             {"..\\..\\..\\ffprobe.exe", "backslashes"}});
  const unzipRun r = unpack(tmp / "evil.zip", dir, windowsNames);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(readFile(dir + "/ffmpeg.exe"), "escaped?");
  EXPECT_EQ(readFile(dir + "/ffprobe.exe"), "backslashes");
  EXPECT_FALSE(fileExists(tmp / "a/x"));
  EXPECT_FALSE(fileExists(tmp / "x"));
  EXPECT_EQ(sorted(listDir(tmp / "a")), std::vector<std::string>{"b"});
  EXPECT_EQ(sorted(listDir(tmp.path())), (std::vector<std::string>{"a", "evil.zip"}));
}

TEST(Unzip, BadEntryIsLoggedAndTheWalkGoesOn) {
  tempFolder tmp;
  const std::string payload = "THIS-IS-THE-FFMPEG-PAYLOAD" + std::string(1000, 'x');
  makeZip(tmp / "a.zip", {{"bin/ffmpeg.exe", payload, true}, {"bin/ffprobe.exe", "probe"}});
  corrupt(tmp / "a.zip", "THIS-IS-THE-FFMPEG-PAYLOAD");
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), windowsNames);
  EXPECT_FALSE(r.err);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_NE(r.log[0].find("CRC"), std::string::npos) << r.log[0];
  EXPECT_NE(r.log[0].find("bin/ffmpeg.exe"), std::string::npos) << r.log[0];
  EXPECT_TRUE(fileExists(tmp / "ffmpeg.exe"));  // the partly written file stays
  EXPECT_EQ(readFile(tmp / "ffprobe.exe"), "probe");
}

TEST(Unzip, TargetThatCannotBeCreatedIsLoggedAndTheWalkGoesOn) {
  tempFolder tmp;
  makeDir(tmp / "ffmpeg.exe");  // a folder in the way of the file
  makeZip(tmp / "a.zip", {{"bin/ffmpeg.exe", "ffmpeg"}, {"bin/ffprobe.exe", "probe"}});
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), windowsNames);
  EXPECT_FALSE(r.err);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_NE(r.log[0].find(tmp / "ffmpeg.exe"), std::string::npos) << r.log[0];
  EXPECT_EQ(readFile(tmp / "ffprobe.exe"), "probe");
}

TEST(Unzip, SomethingElseThanAnArchiveIsTheArchivesError) {
  tempFolder tmp;
  writeFile(tmp / "a.zip", "<html>not an archive</html>");
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), windowsNames);
  ASSERT_TRUE(r.err);
  EXPECT_NE(r.err.text.find("Not a zip archive"), std::string::npos) << r.err.text;
  EXPECT_NE(r.err.text.find(tmp / "a.zip"), std::string::npos) << r.err.text;
  EXPECT_TRUE(r.log.empty());
  EXPECT_TRUE(unpack(tmp / "missing.zip", tmp.path(), windowsNames).err);
}

// ---- whole runs ---------------------------------------------------------------------------------

// A tool's file name on this platform.
std::string exe(const std::string& name) { return name + std::string(paths::exeSuffix); }

// A user with an empty data folder and a search path without any tool.
struct setupTest : ::testing::Test {
  tempFolder home;
  tempFolder bin;
  scopedEnv path{"PATH", bin.path()};
  scopedEnv xdg{"XDG_DATA_HOME", home.path()};
  scopedEnv localAppData{"LocalAppData", home.path()};
  std::string tools = toolsDir();
  sharedState st;

  void TearDown() override {
    // The run holds a reference to the state; it must be over before the state goes.
    EXPECT_TRUE(eventually([this] { return !isRunning(); }, 30));
  }

  bool isRunning() {
    std::lock_guard lock(st.stateMu);
    return st.running;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(st.stateMu);
    return {st.logLines.begin(), st.logLines.end()};
  }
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
    post(cfg);
    EXPECT_TRUE(eventually([this] { return !isRunning(); }, 30));
    return log();
  }
  void placeTool(const std::string& name) {
    makeDir(tools);
    writeFile(paths::join(tools, exe(name)), "#!/bin/sh\n", true);
  }
};

const std::string closing = "Motor hazırlığı tamamlandı.";

TEST_F(setupTest, BothToolsPresentOnlyClosingLine) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  st.logline("an older line");
  st.tracks.push_back({"Şarkı", "Tamamlandı", "100%"});
  setupConfig cfg;
  cfg.ytdlp = {"https://127.0.0.1:1/never", std::string(64, '0')};
  EXPECT_EQ(run(cfg), std::vector<std::string>{closing});
  ASSERT_EQ(st.tracks.size(), 1u);
  EXPECT_EQ(st.tracks[0].Status, "Tamamlandı");
}

TEST_F(setupTest, WithoutDataFolderOneLineAndNothingCreated) {
  scopedEnv noXdg("XDG_DATA_HOME", std::nullopt);
  scopedEnv noHome("HOME", std::nullopt);
  scopedEnv noLocalAppData("LocalAppData", std::nullopt);
  EXPECT_EQ(run({}), std::vector<std::string>{"%LocalAppData% is not defined"});
  EXPECT_FALSE(isRunning());
}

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
  cfg.ffmpeg.reset();  // the Linux default: FFmpeg comes from the system's packages
  const auto lines = run(cfg);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("FFmpeg"), std::string::npos);
  EXPECT_NE(lines[0].find("sudo apt install ffmpeg"), std::string::npos) << lines[0];
  EXPECT_EQ(listDir(tools), std::vector<std::string>{exe("yt-dlp")});
}

TEST_F(setupTest, GetOrBusyChangesNothing) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  st.logline("batch line");
  post({}, "GET");
  EXPECT_EQ(log(), std::vector<std::string>{"batch line"});
  EXPECT_FALSE(isRunning());

  {
    std::lock_guard lock(st.stateMu);
    st.running = true;  // a batch download is active
  }
  post({});
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(log(), std::vector<std::string>{"batch line"});
  EXPECT_TRUE(isRunning());
  std::lock_guard lock(st.stateMu);
  st.running = false;
}

TEST_F(setupTest, RouteIsRegisteredOnTheService) {
  placeTool("yt-dlp");
  placeTool("ffmpeg");
  service svc;
  ASSERT_FALSE(svc.open());
  const auto get = request("GET", svc.baseURL + "/setup");
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.body, "");
  const auto a = request("POST", svc.baseURL + "/setup");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(svc.state.stateMu);
    return !svc.state.running && !svc.state.logLines.empty();
  }));
  std::lock_guard lock(svc.state.stateMu);
  EXPECT_EQ(svc.state.logLines, std::deque<std::string>{closing});
}

#ifndef _WIN32

std::string digestOf(const std::string& s) {
  plat::sha256 h;
  h.update(s.data(), s.size());
  return h.hex();
}

// Runs against a local server that offers yt-dlp at "/yt-dlp" and the FFmpeg archive at
// "/ffmpeg.zip".
struct downloadTest : setupTest {
  httpsServer srv;
  const std::string ytdlpBody = "#!/bin/sh\necho yt-dlp\n";
  std::string zipBytes;

  setupConfig config(const std::string& zipDigest = "") {
    setupConfig cfg;
    cfg.ytdlp = {srv.url("/yt-dlp"), digestOf(ytdlpBody)};
    cfg.ffmpeg = endpoint{srv.url("/ffmpeg.zip"), zipDigest.empty() ? digestOf(zipBytes) : zipDigest};
    cfg.caFile = srv.caFile();
    return cfg;
  }
  void offerZip(const std::vector<zipEntry>& entries) {
    tempFolder tmp;
    makeZip(tmp / "z.zip", entries);
    zipBytes = readFile(tmp / "z.zip");
    srv.route("/ffmpeg.zip", {200, zipBytes, {}, {}, false});
  }
  void SetUp() override { srv.route("/yt-dlp", {200, ytdlpBody, {}, {}, false}); }
  void TearDown() override {
    srv.release();  // a test that failed midway must not leave its run waiting forever
    setupTest::TearDown();
  }
};

TEST_F(downloadTest, FetchesBothAndUnpacksFlat) {
  offerZip({{"ffmpeg-9/bin/ffmpeg", "ffmpeg bytes"},
            {"ffmpeg-9/bin/ffprobe", "ffprobe bytes"},
            {"ffmpeg-9/bin/ffplay", "ffplay bytes"},
            {"ffmpeg-9/LICENSE", "license"}});
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"yt-dlp indiriliyor...", "FFmpeg indiriliyor...", closing}));
  EXPECT_EQ(sorted(listDir(tools)), (std::vector<std::string>{"ffmpeg", "ffprobe", "yt-dlp"}));
  EXPECT_EQ(readFile(tools + "/yt-dlp"), ytdlpBody);
  EXPECT_EQ(readFile(tools + "/ffprobe"), "ffprobe bytes");
  EXPECT_EQ(tool("yt-dlp"), tools + "/yt-dlp");
  // The fetched yt-dlp runs as it is.
  const auto ran = plat::runCollected(tool("yt-dlp"), {}, std::nullopt, std::nullopt);
  EXPECT_EQ(ran.output, "yt-dlp\n");
}

TEST_F(downloadTest, YtdlpFoundElsewhereOnlyFfmpegIsFetched) {
  writeFile(bin / "yt-dlp", "#!/bin/sh\n", true);
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  EXPECT_EQ(run(config()), (std::vector<std::string>{"FFmpeg indiriliyor...", closing}));
  EXPECT_EQ(srv.hits("/yt-dlp"), 0);
  EXPECT_EQ(listDir(tools), std::vector<std::string>{"ffmpeg"});
}

TEST_F(downloadTest, YtdlpRefusedEndsTheRunBeforeFfmpeg) {
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  srv.route("/yt-dlp", {404, "gone", {}, {}, false});
  EXPECT_EQ(run(config()), (std::vector<std::string>{"yt-dlp indiriliyor...", "HTTP 404"}));
  EXPECT_EQ(srv.hits("/ffmpeg.zip"), 0);
  EXPECT_FALSE(isRunning());
  EXPECT_TRUE(listDir(tools).empty());
}

TEST_F(downloadTest, DigestMismatchOfTheArchiveEndsTheRun) {
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  const auto lines = run(config(digestOf("another archive")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "FFmpeg indiriliyor...");
  EXPECT_NE(lines[2].find(digestOf("another archive")), std::string::npos) << lines[2];
  // yt-dlp, fetched before, stays.
  EXPECT_EQ(listDir(tools), std::vector<std::string>{"yt-dlp"});
}

TEST_F(downloadTest, ArchiveWithoutToolsIsRemovedAndToolsStayMissing) {
  offerZip({{"README.txt", "nothing here"}, {"bin/FFMPEG", "capitals"}});
  EXPECT_EQ(run(config()),
            (std::vector<std::string>{"yt-dlp indiriliyor...", "FFmpeg indiriliyor...", closing}));
  EXPECT_EQ(listDir(tools), std::vector<std::string>{"yt-dlp"});
  http::response res;
  handleStatus(st, {}, res);
  EXPECT_NE(res.body.find("\"tools\":false"), std::string::npos) << res.body;
}

TEST_F(downloadTest, NotAnArchiveStaysUntilTheNextRunReplacesIt) {
  zipBytes = "<html>a login page, not an archive</html>";
  srv.route("/ffmpeg.zip", {200, zipBytes, {}, {}, false});
  const auto lines = run(config());
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[2].find("Not a zip archive"), std::string::npos) << lines[2];
  EXPECT_EQ(readFile(tools + "/ffmpeg.zip"), zipBytes);

  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}, {"bin/ffprobe", "probe bytes"}});
  EXPECT_EQ(run(config()), (std::vector<std::string>{"FFmpeg indiriliyor...", closing}));
  EXPECT_EQ(sorted(listDir(tools)), (std::vector<std::string>{"ffmpeg", "ffprobe", "yt-dlp"}));
}

TEST_F(downloadTest, BadEntryIsLoggedAndTheRunStillCloses) {
  offerZip({{"bin/ffmpeg", "CORRUPT-ME" + std::string(500, 'f'), true}, {"bin/ffprobe", "probe"}});
  std::string bytes = zipBytes;
  bytes[bytes.find("CORRUPT-ME")] ^= 0x20;
  zipBytes = bytes;
  srv.route("/ffmpeg.zip", {200, zipBytes, {}, {}, false});
  const auto lines = run(config());
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_NE(lines[2].find("CRC"), std::string::npos) << lines[2];
  EXPECT_EQ(lines[3], closing);
  EXPECT_EQ(readFile(tools + "/ffprobe"), "probe");
  EXPECT_FALSE(fileExists(tools + "/ffmpeg.zip"));
}

TEST_F(downloadTest, UntrustedServerFailsTheRun) {
  setupConfig cfg = config();
  cfg.caFile = srv.otherCaFile();
  const auto lines = run(cfg);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find(srv.url("/yt-dlp")), std::string::npos) << lines[1];
  EXPECT_TRUE(listDir(tools).empty());
}

TEST_F(downloadTest, RouteAnswersAtOnceAndNeitherASecondSetupNorAStopDisturbsTheRun) {
  offerZip({{"bin/ffmpeg", "ffmpeg bytes"}});
  srv.route("/yt-dlp", {200, ytdlpBody, {}, {}, true});  // held halfway until released
  post(config());
  // The answer came back while the transfer is still under way.
  ASSERT_TRUE(eventually([this] { return srv.holding(); }));
  EXPECT_TRUE(isRunning());
  EXPECT_EQ(log(), std::vector<std::string>{"yt-dlp indiriliyor..."});
  EXPECT_FALSE(fileExists(tools + "/yt-dlp"));  // nothing half-written where the locator looks

  post(config());  // ignored: a run is active
  {
    std::lock_guard lock(st.stateMu);
    st.stopRequested = true;  // what the stop route does; the run never looks at it
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(isRunning());
  EXPECT_EQ(log(), std::vector<std::string>{"yt-dlp indiriliyor..."});

  srv.release();
  ASSERT_TRUE(eventually([this] { return !isRunning(); }));
  EXPECT_EQ(log(), (std::vector<std::string>{"yt-dlp indiriliyor...", "FFmpeg indiriliyor...", closing}));
  EXPECT_EQ(srv.hits("/yt-dlp"), 1);
  std::lock_guard lock(st.stateMu);
  EXPECT_TRUE(st.stopRequested);
}

#endif  // _WIN32

}  // namespace
