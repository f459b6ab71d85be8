// The yt-dlp stand-in in the shapes of yt-dlp's release builds: what the other suites rely on it
// to show of the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

long long folderBytes(const std::string& dir) {
  long long total = 0;
  for (const auto& e : fs::recursive_directory_iterator(u8(dir)))
    if (e.is_regular_file()) total += static_cast<long long>(e.file_size());
  return total;
}

struct standIn : ::testing::Test {
  tempFolder tmp;
  const std::string pidFile = tmp / "pids.txt";
  const std::string go = tmp / "go";
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", tmp / "scenario.json"};
  toolTempFolder toolTmp;

  // Runs of the stand-in that wait for the file `go`, then end with status 3.
  std::string waitingTool(toolBuild b, long long payloadBytes = 65536) {
    json s = shapeMembers(b);
    s["rules"] = {{{"match", ""}, {"actions", {{{"waitFile", go}}}}, {"exit", 3}}};
    s["payloadBytes"] = payloadBytes;
    s["pids"] = pidFile;
    writeFile(tmp / "scenario.json", s.dump());
    return placeYtdlp(b, tmp.path());
  }
  std::size_t workers() {
    const auto noted = notedPids(pidFile);
    return static_cast<std::size_t>(std::count_if(
        noted.begin(), noted.end(), [](const auto& p) { return p.first == "worker"; }));
  }
};

TEST_F(standIn, SingleFileUnpacksANewFolderOnEveryStartAndRemovesItAtItsEnd) {
  const long long payload = 1300 * 1024;  // more than one file's worth
  const std::string tool = waitingTool(toolBuild::selfExtracting, payload);
  plat::process a, b;
  ASSERT_FALSE(a.start(tool, {"https://a.test/1"}, plat::stdio::none));
  ASSERT_FALSE(b.start(tool, {"https://a.test/2"}, plat::stdio::none));
  ASSERT_TRUE(eventually([&] { return workers() == 2; }, 20));
  const auto folders = unpackedFolders(toolTmp.path());
  ASSERT_EQ(folders.size(), 2u);
  EXPECT_EQ(listDir(toolTmp.path()).size(), 2u);
  for (const std::string& f : folders) EXPECT_EQ(folderBytes(toolTmp / f), payload) << f;
  writeFile(go, "");
  // Each launcher ends as its worker ended, having removed its folder.
  EXPECT_EQ(a.wait().code, 3);
  EXPECT_EQ(b.wait().code, 3);
  EXPECT_TRUE(listDir(toolTmp.path()).empty());
}

// The single-file build unpacks where the system says the temporary folder is.
TEST_F(standIn, SingleFileUnpacksIntoTheSystemsTemporaryFolder) {
  const std::string a = tmp / "a", b = tmp / "b", c = tmp / "c";
  for (const std::string& d : {a, b, c}) makeDir(d);
  struct tempCase {
    std::optional<std::string> tmpdir, temp, tmpVar;
    std::string expected;
  };
#ifdef _WIN32
  // GetTempPath: TMP, then TEMP.
  const tempCase cases[] = {
      {std::nullopt, b, a, a},
      {std::nullopt, b, std::nullopt, b},
  };
#else
  // TMPDIR, then TEMP, then TMP, each only when it names a folder.
  const tempCase cases[] = {
      {a, b, c, a},
      {std::nullopt, b, c, b},
      {tmp / "missing", std::nullopt, c, c},
  };
#endif
  const std::string tool = waitingTool(toolBuild::selfExtracting);
  for (const tempCase& t : cases) {
    scopedEnv tmpdir("TMPDIR", t.tmpdir), temp("TEMP", t.temp), tmpVar("TMP", t.tmpVar);
    const std::size_t before = workers();
    plat::process p;
    ASSERT_FALSE(p.start(tool, {"https://a.test/1"}, plat::stdio::none));
    ASSERT_TRUE(eventually([&] { return workers() == before + 1; }, 20)) << t.expected;
    for (const std::string& d : {a, b, c})
      EXPECT_EQ(unpackedFolders(d).size(), d == t.expected ? 1u : 0u) << t.expected << " " << d;
    writeFile(go, "");
    EXPECT_EQ(p.wait().code, 3);
    fs::remove(u8(go));
  }
  EXPECT_TRUE(listDir(toolTmp.path()).empty());
}

// Output and status of a run with output and error merged.
std::pair<std::string, plat::exitStatus> runMerged(const std::string& tool,
                                                   const std::vector<std::string>& args) {
  plat::process p;
  if (p.start(tool, args, plat::stdio::mergedPipe)) return {"(not started)", {}};
  std::string out;
  char buf[256];
  for (long n; (n = p.read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return {out, p.wait()};
}

// "--version" in every shape: what "_internal/version" beside the program says, else the floor's
// version; the unpacked build cannot start without its "_internal" folder at all.
TEST_F(standIn, VersionAndTheUnpackedBuildsRuntime) {
  struct versionCase {
    const char* name;
    toolBuild build;
    bool internal;                       // the unpacked build's "_internal" folder is there
    std::optional<std::string> version;  // what its "version" file holds
    std::string out;
    int code;
  };
  const versionCase cases[] = {
      {"unpacked with a version file", toolBuild::unpacked, true, "2026.12.01\r\nmore\n",
       "2026.12.01\n", 0},
      {"unpacked without one", toolBuild::unpacked, true, std::nullopt, "2026.10.26\n", 0},
      {"unpacked without _internal", toolBuild::unpacked, false, std::nullopt, "", 255},
      {"single-file", toolBuild::selfExtracting, false, std::nullopt, "2026.10.26\n", 0},
      {"plain", toolBuild::plain, false, std::nullopt, "2026.10.26\n", 0},
  };
  for (const versionCase& c : cases) {
    const std::string tool = waitingTool(c.build);
    const std::string internal = tmp / "_internal";
    if (c.build == toolBuild::unpacked && !c.internal) fs::remove_all(u8(internal));
    if (c.version) writeFile(paths::join(internal, "version"), *c.version);
    const auto [out, st] = runMerged(tool, {"--version"});
    EXPECT_EQ(st.code, c.code) << c.name << ": " << st.text;
    if (c.code == 0) {
      EXPECT_EQ(out, c.out) << c.name;
    } else {
      EXPECT_NE(out.find(paths::join(tmp.path(), "_internal")), std::string::npos)
          << c.name << ": " << out;
    }
    EXPECT_TRUE(listDir(toolTmp.path()).empty()) << c.name;
  }
  // Without a scenario the stand-in is plain and answers all the same.
  scopedEnv none("FAKE_YTDLP_SCENARIO", std::nullopt);
  EXPECT_EQ(runMerged(fakePath("fake-ytdlp"), {"--version"}).first, "2026.10.26\n");
}

#ifndef _WIN32
// A link to the unpacked program, as a tools folder may hold, finds the runtime beside the
// program it names.
TEST_F(standIn, ALinkToTheUnpackedBuildFindsItsRuntime) {
  const std::string tool = waitingTool(toolBuild::unpacked);
  writeFile(paths::join(tmp / "_internal", "version"), "2026.12.01\n");
  tempFolder elsewhere;
  fs::create_symlink(tool, elsewhere / "yt-dlp");
  EXPECT_EQ(runMerged(elsewhere / "yt-dlp", {"--version"}).first, "2026.12.01\n");
}
#endif

}  // namespace
