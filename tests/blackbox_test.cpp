// The built program, started as a user would start it, with a window host that records the
// address it was given.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>
#include <tuple>

#include "platform/paths.h"
#include "platform/process.h"
#include "support/support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

#ifndef _WIN32
TEST(BlackBox, ProgramLivesAsLongAsItsWindow) {
  tempFolder dir, tmp, empty;
  // The window host is looked up beside the program first.
  fs::copy_file(programPath("zelvorine"), dir / "zelvorine");
  fs::copy_file(fakePath("fake-window"), dir / "zelvorine-window");
  const std::string record = dir / "address.txt", quit = dir / "quit";
  scopedEnv r("FAKE_WINDOW_RECORD", record), q("FAKE_WINDOW_QUIT", quit);
  scopedEnv t("TMPDIR", tmp.path()), path("PATH", empty.path()), xdg("XDG_DATA_HOME", empty.path());

  plat::process program;
  ASSERT_FALSE(program.start(dir / "zelvorine", {}, plat::stdio::none));
  ASSERT_TRUE(eventually([&] { return fileExists(record); }));
  std::string base = readFile(record);
  ASSERT_FALSE(base.empty());
  base.pop_back();  // the newline the fake wrote
  EXPECT_TRUE(std::regex_match(base, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{48}")))
      << base;

  // While the window is open, its script waits in the temporary folder, behind a byte-order mark.
  const auto files = listDir(tmp.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(std::regex_match(files[0], std::regex("music-[0-9]+\\.ps1"))) << files[0];
  EXPECT_EQ(readFile(tmp / files[0]).substr(0, 3), "\xEF\xBB\xBF");

  const auto status = get(base + "/status");
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(status.body, "{\"log\":null,\"running\":false,\"tools\":false,\"tracks\":null}\n");
  EXPECT_EQ(get(base).header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(get(base + "/").status, 404);

  // Closing the window ends the program, with status 0 and the script gone.
  writeFile(quit, "");
  const plat::exitStatus st = program.wait();
  EXPECT_FALSE(st.failed) << st.text;
  EXPECT_TRUE(listDir(tmp.path()).empty());
  EXPECT_EQ(get(base + "/status").status, 0);  // nobody listens any more
}

TEST(BlackBox, SilentExitWithoutTemporaryFolder) {
  tempFolder dir, empty;
  fs::copy_file(programPath("zelvorine"), dir / "zelvorine");
  fs::copy_file(fakePath("fake-window"), dir / "zelvorine-window");
  const std::string record = dir / "address.txt";
  scopedEnv r("FAKE_WINDOW_RECORD", record), q("FAKE_WINDOW_QUIT", std::nullopt);
  scopedEnv t("TMPDIR", dir / "missing"), path("PATH", empty.path());
  plat::process program;
  ASSERT_FALSE(program.start(dir / "zelvorine", {}, plat::stdio::mergedPipe));
  char buf[256];
  std::string out;
  for (long n; (n = program.read(buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  const plat::exitStatus st = program.wait();
  EXPECT_FALSE(st.failed) << st.text;
  EXPECT_EQ(out, "");                // nothing shown
  EXPECT_FALSE(fileExists(record));  // the window never started
}

TEST(BlackBox, WindowHostFoundOnPathWhenNotBesideTheProgram) {
  tempFolder dir, bin, tmp;
  fs::copy_file(programPath("zelvorine"), dir / "zelvorine");
  fs::copy_file(fakePath("fake-window"), bin / "zelvorine-window");
  const std::string record = dir / "address.txt";
  scopedEnv r("FAKE_WINDOW_RECORD", record), q("FAKE_WINDOW_QUIT", std::nullopt);
  scopedEnv t("TMPDIR", tmp.path()), path("PATH", bin.path());
  plat::process program;
  ASSERT_FALSE(program.start(dir / "zelvorine", {}, plat::stdio::none));
  EXPECT_FALSE(program.wait().failed);
  EXPECT_TRUE(fileExists(record));
  EXPECT_TRUE(listDir(tmp.path()).empty());
}
#endif

// ---- the program's end takes its tools along -------------------------------------------------

// How the program ends in the middle of a batch: its window host quits, or it is ended from
// outside (POSIX: by the signal; Windows: its process is terminated).
struct programEnd {
  const char* name;
  int sig;  // 0: the window host quits
};
void PrintTo(const programEnd& way, std::ostream* os) { *os << way.name; }

struct programEndTest : ::testing::TestWithParam<std::tuple<programEnd, toolBuild>> {};

TEST_P(programEndTest, MidBatchLeavesNoProcessOfTheTool) {
  const auto [way, build] = GetParam();
  fakeTools tools;
  const std::string audio = tools.out + "/song.mp3";
  // The conversion would end, its file written, two seconds after it began.
  tools.scenario(
      {{{"match", ""},
        {"actions", {{{"out", "[download]  40.0%\n"}}, {{"convert", audio}, {"seconds", 2}}}}}},
      build);
  programRun run;
  ASSERT_TRUE(run.start());
  ASSERT_EQ(post(run.base + "/start", tools.startForm("http://a.test/1\nhttp://a.test/2")).body,
            "OK");
  const auto tree = waitForConverter(tools.pidFile);
  const auto converting = std::chrono::steady_clock::now();
  ASSERT_EQ(tree.size(), treeSize(build));

  if (way.sig == 0) {
    writeFile(run.quit, "");
  } else {
    run.endFromOutside(way.sig);
  }
  const plat::exitStatus st = run.wait();
#ifndef _WIN32
  EXPECT_FALSE(st.failed) << st.text;  // ended by a signal too, the program ends with status 0
  // The window host was asked to end, to put the terminal back in order.
  if (way.sig != 0) {
    EXPECT_TRUE(fileExists(run.terminated));
  }
#endif
  EXPECT_TRUE(allGone(tree, 1));
  std::this_thread::sleep_until(converting + std::chrono::milliseconds(2500));
  EXPECT_FALSE(fileExists(audio));
  EXPECT_EQ(readFile(tools.recordPath).find("a.test/2"), std::string::npos);
  // The program's temporary folder keeps the single-file build's runtime, killed with it.
  EXPECT_EQ(unpackedFolders(run.tmp.path()).size(), build == toolBuild::selfExtracting ? 1u : 0u);
}

#ifdef _WIN32
const programEnd programEnds[] = {{"WindowQuits", 0}, {"Terminated", SIGTERM}};
#else
const programEnd programEnds[] = {
    {"WindowQuits", 0}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}, {"Sigint", SIGINT}};
#endif

INSTANTIATE_TEST_SUITE_P(Ways, programEndTest,
                         ::testing::Combine(::testing::ValuesIn(programEnds),
                                            ::testing::ValuesIn(toolBuilds)),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  buildName(std::get<1>(test.param));
                         });

}  // namespace
