// The built program, started as a user would start it, with a window host that records the
// address it was given.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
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

  // The window host here is a program of its own: no window script is written for it.
  EXPECT_TRUE(listDir(tmp.path()).empty());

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

// The program cannot start: it says why on standard error, in the words of the desktop's message
// box, ends with status 0 and leaves nothing behind.
struct startFault {
  const char* name;
  const char* said;     // how the report begins
  bool tempMissing;     // the temporary folder does not exist
  bool hostBeside;      // the window host is beside the program
  bool fewDescriptors;  // the program may open one file besides its standard streams
};
void PrintTo(const startFault& f, std::ostream* os) { *os << f.name; }

struct startFaultTest : ::testing::TestWithParam<startFault> {};

TEST_P(startFaultTest, SaysWhyOnStandardErrorAndEndsWithStatusZero) {
  const startFault& f = GetParam();
  tempFolder dir, tmp, empty;
  fs::copy_file(programPath("zelvorine"), dir / "zelvorine");
  if (f.hostBeside) fs::copy_file(fakePath("fake-window"), dir / "zelvorine-window");
  const std::string record = dir / "address.txt";
  scopedEnv r("FAKE_WINDOW_RECORD", record), q("FAKE_WINDOW_QUIT", std::nullopt);
  scopedEnv t("TMPDIR", f.tempMissing ? dir / "missing" : tmp.path());
  std::string exe = dir / "zelvorine";
  std::vector<std::string> args;
  if (f.fewDescriptors) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizers' runtime in the program needs descriptors of its own; with four it fails
    // in its own way, which says nothing about the program.
    GTEST_SKIP() << "not with the sanitizers' runtime";
#endif
    // Enough for the dynamic loader, which opens one library at a time; not for a listener,
    // which needs the system's event queue, its wake-up descriptor and the socket.
    args = {"--nofile=4", exe};
    exe = "/usr/bin/prlimit";
  }
  scopedEnv path("PATH", empty.path());
  plat::process program;
  ASSERT_FALSE(program.start(exe, args, plat::stdio::mergedPipe));
  char buf[256];
  std::string out;
  for (long n; (n = program.read(buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  const plat::exitStatus st = program.wait();
  EXPECT_FALSE(st.failed) << st.text;
  EXPECT_EQ(out.rfind(std::string("ZELVORINE Music Archive: ") + f.said, 0), 0u) << out;
  EXPECT_TRUE(out.ends_with("\n")) << out;
  EXPECT_FALSE(fileExists(record));  // the window never started
  EXPECT_TRUE(listDir(tmp.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, startFaultTest,
    ::testing::Values(
        startFault{"NoWindowHost", "zelvorine-window bulunamadı; program penceresi açılamıyor.\n",
                   false, false, false},
        startFault{
            "NoDescriptorsForTheListener",
            "Yerel hizmet (127.0.0.1) başlatılamadı; program penceresi açılamıyor.\nAyrıntı: ",
            false, true, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(BlackBox, NoTemporaryFolderIsNeeded) {
  // Nothing is written there on Linux, so a missing temporary folder keeps nobody from starting.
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
  EXPECT_EQ(out, "");
  EXPECT_TRUE(fileExists(record));  // the window ran
  EXPECT_FALSE(fs::exists(dir / "missing"));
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

#ifdef _WIN32
// The program these tests start is the one users get: a GUI-subsystem executable, which Windows
// starts without a console window, so nothing it does may need one.
TEST(BlackBox, ProgramIsAWindowsGuiProgram) {
  const std::string exe = readFile(programPath("zelvorine"));
  ASSERT_GT(exe.size(), 0x40u);
  std::uint32_t pe = 0;
  std::memcpy(&pe, exe.data() + 0x3C, sizeof pe);
  ASSERT_LT(std::size_t{pe} + 24 + 70, exe.size());
  ASSERT_EQ(exe.substr(pe, 4), std::string("PE\0\0", 4));
  std::uint16_t subsystem = 0;  // in the optional header, after the signature and file header
  std::memcpy(&subsystem, exe.data() + pe + 24 + 68, sizeof subsystem);
  EXPECT_EQ(subsystem, 2);  // IMAGE_SUBSYSTEM_WINDOWS_GUI
}
#endif

// ---- the window script ----------------------------------------------------------------------

// How the program ends while idle: its window closes, the exit route, or a signal (POSIX).
struct idleEnd {
  const char* name;
  int sig;  // 0: the window host quits; -1: the exit route
};

TEST(BlackBox, TheWindowScriptLivesOnlyWhileTheWindowDoes) {
  const idleEnd ways[] = {
      {"window quits", 0},  {"exit route", -1},
#ifndef _WIN32
      {"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP},
#endif
  };
  for (const idleEnd& way : ways) {
    SCOPED_TRACE(way.name);
    programRun run;
    ASSERT_TRUE(run.start());
    const auto scripts = [&] {
      std::vector<std::string> found;
      for (const auto& name : listDir(run.tmp.path()))
        if (name.rfind("music-", 0) == 0) found.push_back(name);
      return found;
    };
#ifdef _WIN32
    // PowerShell runs the window from the script, which waits in the temporary folder while the
    // window is open, behind a byte-order mark.
    const auto open = scripts();
    ASSERT_EQ(open.size(), 1u);
    EXPECT_TRUE(std::regex_match(open[0], std::regex("music-[0-9]+\\.ps1"))) << open[0];
    EXPECT_EQ(readFile(run.tmp / open[0]).substr(0, 3), "\xEF\xBB\xBF");
#else
    // The window host is a program of its own: nothing is written for it.
    EXPECT_TRUE(listDir(run.tmp.path()).empty());
#endif
    if (way.sig == 0) {
      writeFile(run.quit, "");
    } else if (way.sig < 0) {
      EXPECT_EQ(post(run.base + "/exit").status, 0);  // the program ends instead of answering
    } else {
      run.endFromOutside(way.sig);
    }
    const plat::exitStatus st = run.wait();
    EXPECT_FALSE(st.failed) << st.text;
    EXPECT_EQ(scripts(), std::vector<std::string>{});
  }
}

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
  // Every process the tool ever started is gone before its conversion could end, so the file
  // can never appear.
  EXPECT_TRUE(allGone(tree, 1));
  EXPECT_EQ(notedPids(tools.pidFile), tree);
  EXPECT_FALSE(fileExists(audio));
  EXPECT_EQ(readFile(tools.recordPath).find("a.test/2"), std::string::npos);
  // The program's temporary folder keeps the single-file build's runtime, killed with it.
  EXPECT_EQ(unpackedFolders(run.tmp.path()).size(), build == toolBuild::selfExtracting ? 1u : 0u);
}

// Each way of ending meets both builds of the tool where it differs in what the program does:
// the window quitting, or a signal (POSIX) or termination (Windows). The signals take the same
// path past their handler, so each runs against one build, the two builds taking turns.
#ifdef _WIN32
const std::tuple<programEnd, toolBuild> programEnds[] = {
    {{"WindowQuits", 0}, toolBuild::plain},
    {{"WindowQuits", 0}, toolBuild::selfExtracting},
    {{"Terminated", SIGTERM}, toolBuild::plain},
    {{"Terminated", SIGTERM}, toolBuild::unpacked},
    {{"Terminated", SIGTERM}, toolBuild::selfExtracting}};
#else
const std::tuple<programEnd, toolBuild> programEnds[] = {
    {{"WindowQuits", 0}, toolBuild::plain},
    {{"WindowQuits", 0}, toolBuild::selfExtracting},
    {{"Sigterm", SIGTERM}, toolBuild::selfExtracting},
    {{"Sigterm", SIGTERM}, toolBuild::unpacked},
    {{"Sighup", SIGHUP}, toolBuild::plain},
    {{"Sighup", SIGHUP}, toolBuild::unpacked},
    {{"Sigint", SIGINT}, toolBuild::selfExtracting}};
#endif

INSTANTIATE_TEST_SUITE_P(Ways, programEndTest, ::testing::ValuesIn(programEnds),
                         [](const auto& test) {
                           return std::string(std::get<0>(test.param).name) +
                                  buildName(std::get<1>(test.param));
                         });

#ifndef _WIN32
// ---- what leaves the tool's process group ends with the tool ---------------------------------

struct escapeTest : ::testing::TestWithParam<toolBuild> {};

TEST_P(escapeTest, ADescendantThatLeftTheToolsGroupEndsWithTheRun) {
  // The tool leaves a process behind in a session of its own, holding the tool's output for a
  // minute: neither the end of the row nor a stop may wait for it, and it must not run on.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "the tool ends");
    fakeTools tools;
    const std::string escaped = tools.tmp / "escaped.pid", never = tools.tmp / "never";
    nlohmann::json actions = {{{"out", "[download]  10.0%\n"}},
                              {{"escape", escaped}, {"seconds", 60}}};
    if (stop) actions.push_back({{"waitFile", never}});
    tools.scenario({{{"match", ""}, {"actions", actions}}}, GetParam());
    programRun run;
    ASSERT_TRUE(run.start());
    ASSERT_EQ(post(run.base + "/start", tools.startForm("http://a.test/1")).body, "OK");
    ASSERT_TRUE(eventually([&] { return fileExists(escaped); }));
    const long long pid = std::stoll(readFile(escaped));
    const auto before = std::chrono::steady_clock::now();
    if (stop) {
      EXPECT_TRUE(processAlive(pid));
      EXPECT_EQ(post(run.base + "/stop").status, 200);
    }
    nlohmann::json status;
    EXPECT_TRUE(eventually(
        [&] {
          status = nlohmann::json::parse(get(run.base + "/status").body);
          return status["running"] == false;
        },
        10));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(3));
    EXPECT_EQ(status["tracks"][0]["status"], stop ? "Durduruldu" : "Tamamlandı");
    EXPECT_TRUE(eventually([&] { return !processAlive(pid); }, 2));
    writeFile(run.quit, "");
    EXPECT_FALSE(run.wait().failed);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, escapeTest,
                         ::testing::Values(toolBuild::plain, toolBuild::selfExtracting),
                         [](const auto& test) { return std::string(buildName(test.param)); });
#endif

}  // namespace
