#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#endif

#include "app/launcher.h"
#include "platform/paths.h"
#include "product/desktop.h"
#include "platform/digest.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

std::string hexArg(const std::string& s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "arg:";
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 0xF];
  }
  return out;
}

std::string readAll(plat::process& p) {
  std::string out;
  char buf[4096];
  for (long n; (n = p.read(buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// A path from UTF-8 text, whatever the system's narrow code page.
fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

std::string withoutCR(std::string s) {
  std::erase(s, '\r');  // the Windows C runtime writes text-mode line ends
  return s;
}

TEST(Process, EveryArgumentReachesTheChildUnchanged) {
  std::vector<std::string> args = {"args"};
  args.insert(args.end(), hardArguments.begin(), hardArguments.end());
  plat::process p;
  ASSERT_FALSE(p.start(fakePath("fake-child"), args, plat::stdio::stdoutPipe));
  std::string expected;
  for (const auto& a : hardArguments) expected += hexArg(a) + "\n";
  expected += "end\n";
  EXPECT_EQ(withoutCR(readAll(p)), expected);
  EXPECT_FALSE(p.wait().failed);
}

TEST(Process, MergedOutputKeepsTheOrderWritten) {
  plat::process p;
  ASSERT_FALSE(p.start(fakePath("fake-child"), {"interleave", "40"}, plat::stdio::mergedPipe));
  std::string expected;
  for (int i = 0; i < 40; ++i)
    expected += (i % 2 == 0 ? "out " : "err ") + std::to_string(i) + "\n";
  EXPECT_EQ(withoutCR(readAll(p)), expected);
  EXPECT_FALSE(p.wait().failed);
}

TEST(Process, StdoutPipeLeavesStandardErrorOut) {
  plat::process p;
  ASSERT_FALSE(p.start(fakePath("fake-child"), {"interleave", "4"}, plat::stdio::stdoutPipe));
  EXPECT_EQ(withoutCR(readAll(p)), "out 0\nout 2\n");
  p.wait();
}

TEST(Process, ExitCodesAndTheirText) {
  const struct {
    int code;
    std::string text;
  } cases[] = {{0, ""}, {1, "exit status 1"}, {3, "exit status 3"}, {255, "exit status 255"}};
  for (const auto& c : cases) {
    plat::process p;
    ASSERT_FALSE(
        p.start(fakePath("fake-child"), {"exit", std::to_string(c.code)}, plat::stdio::none));
    const plat::exitStatus st = p.wait();
    EXPECT_EQ(st.failed, c.code != 0);
    EXPECT_EQ(st.code, c.code);
    EXPECT_EQ(st.text, c.text);
  }
}

TEST(Process, KillEndsTheChildAtOnce) {
  plat::process p;
  ASSERT_FALSE(p.start(fakePath("fake-child"), {"sleep"}, plat::stdio::mergedPipe));
  char buf[64];
  ASSERT_GT(p.read(buf, sizeof buf), 0);  // it runs
  const auto t0 = std::chrono::steady_clock::now();
  p.kill();
  const plat::exitStatus st = p.wait();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_TRUE(st.failed);
#ifdef _WIN32
  EXPECT_EQ(st.text, "exit status 1");
  EXPECT_EQ(st.code, 1);
#else
  EXPECT_EQ(st.text, "signal: killed");
#endif
  EXPECT_EQ(p.read(buf, sizeof buf), 0);  // the end of output follows
  p.kill();                               // a second kill after the end is harmless
}

TEST(Process, StartFailureRunsNothing) {
  tempFolder dir;
  plat::process p;
  EXPECT_TRUE(
      p.start(dir / ("missing" + std::string(paths::exeSuffix)), {}, plat::stdio::mergedPipe));
  EXPECT_FALSE(p.started());
  EXPECT_TRUE(p.wait().failed);
}

TEST(Process, ConcurrentChildrenDoNotHoldEachOthersPipes) {
  // A long-running child started while another child's pipe exists must not keep that pipe
  // open: the short child's reader sees the end as soon as the short child ends.
  plat::process shortOne, longOne;
  ASSERT_FALSE(shortOne.start(fakePath("fake-child"), {"exit", "0"}, plat::stdio::mergedPipe));
  ASSERT_FALSE(longOne.start(fakePath("fake-child"), {"sleep"}, plat::stdio::mergedPipe));
  const auto t0 = std::chrono::steady_clock::now();
  readAll(shortOne);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  shortOne.wait();
  longOne.kill();
  longOne.wait();
}

TEST(RunCollected, DeadlineKillsAndKeepsWhatWasWritten) {
  const auto t0 = std::chrono::steady_clock::now();
  const plat::collected c = plat::runCollected(fakePath("fake-child"), {"sleep"},
                                               {.deadline = t0 + std::chrono::milliseconds(1500)});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
  EXPECT_TRUE(c.killed);
  EXPECT_FALSE(c.startFailed);
  EXPECT_TRUE(c.status.failed);
  EXPECT_EQ(withoutCR(c.output), "started\n");
}

TEST(RunCollected, CollectsOutputAndStatus) {
  const plat::collected c = plat::runCollected(fakePath("fake-child"), {"args", "x y"});
  EXPECT_FALSE(c.killed);
  EXPECT_FALSE(c.status.failed);
  EXPECT_EQ(withoutCR(c.output), hexArg("x y") + "\nend\n");
  const plat::collected missing = plat::runCollected(fakePath("no-such-program"), {});
  EXPECT_TRUE(missing.startFailed);
}

// ---- process trees ----------------------------------------------------------------------------

#ifdef _WIN32
const std::string killedText = "exit status 1";
#else
const std::string killedText = "signal: killed";
#endif

// The yt-dlp stand-in: one line of progress, then a conversion of a minute.
struct toolTree : ::testing::Test {
  tempFolder tmp;
  const std::string pidFile = tmp / "pids.txt";
  const std::string audio = tmp / "song.mp3";
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", tmp / "scenario.json"};
  toolTempFolder toolTmp;  // where a killed single-file build leaves its runtime
  std::string tool = fakePath("fake-ytdlp");

  void scenario(toolBuild build, bool launcherWaits = true) {
    tool = placeYtdlp(build, tmp.path());
    const json convert = {{"convert", audio}, {"seconds", 60}};
    json s = shapeMembers(build);
    s["rules"] = {{{"match", ""}, {"actions", {{{"out", "[download]  5.0%\n"}}, convert}}}};
    s["launcherWaits"] = launcherWaits;
    s["pids"] = pidFile;
    writeFile(tmp / "scenario.json", s.dump());
  }
  error start(plat::process& p, plat::stdio mode) {
    return p.start(tool, {"--", "https://a.test/1"}, mode);
  }
};

// The same in every shape.
struct processTree : toolTree, ::testing::WithParamInterface<toolBuild> {
  void SetUp() override { scenario(GetParam()); }
};

TEST_P(processTree, KillEndsEveryProcessAndTheOutput) {
  plat::process p;
  ASSERT_FALSE(start(p, plat::stdio::mergedPipe));
  EXPECT_TRUE(p.killsTree());
  const auto tree = waitForConverter(pidFile);
  ASSERT_EQ(tree.size(), treeSize(GetParam()));
  char buf[64];
  ASSERT_GT(p.read(buf, sizeof buf), 0);
  const auto t0 = std::chrono::steady_clock::now();
  p.kill();
  // Nobody holds the pipe any more, so the end of output comes at once.
  readAll(p);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  const plat::exitStatus st = p.wait();
  EXPECT_TRUE(st.failed);
  EXPECT_EQ(st.text, killedText);
  EXPECT_TRUE(allGone(tree));
  EXPECT_FALSE(fileExists(audio));
}

TEST_P(processTree, DestroyingTheObjectEndsTheTree) {
  std::vector<std::pair<std::string, long long>> tree;
  [[maybe_unused]] long long pid = 0;
  {
    plat::process p;
    ASSERT_FALSE(start(p, plat::stdio::none));
    tree = waitForConverter(pidFile);
    pid = p.pid();
  }
  ASSERT_EQ(tree.size(), treeSize(GetParam()));
  EXPECT_TRUE(allGone(tree));
#ifndef _WIN32
  // Reaped too: no zombie is left for nobody to collect.
  EXPECT_EQ(::waitpid(static_cast<pid_t>(pid), nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
#endif
  EXPECT_FALSE(fileExists(audio));
}

INSTANTIATE_TEST_SUITE_P(Builds, processTree, ::testing::ValuesIn(toolBuilds),
                         [](const auto& test) { return std::string(buildName(test.param)); });

TEST_F(toolTree, WhatOutlivesTheToolEndsWithIt) {
  // The launcher leaves at once, its worker converting on.
  scenario(toolBuild::selfExtracting, false);
  plat::process p;
  ASSERT_FALSE(start(p, plat::stdio::none));
  const auto tree = waitForConverter(pidFile);
  ASSERT_EQ(tree.size(), 3u);
  const plat::exitStatus st = p.wait();
  EXPECT_FALSE(st.failed) << st.text;
  EXPECT_TRUE(allGone(tree));
  EXPECT_FALSE(fileExists(audio));
}

#ifndef _WIN32
TEST(Process, AFailedWaitIsAFailure) {
  plat::process p;
  ASSERT_FALSE(p.start(fakePath("fake-child"), {"exit", "0"}, plat::stdio::none));
  // Reaped behind the object's back: its own wait can only fail, and must say so.
  ASSERT_EQ(::waitpid(static_cast<pid_t>(p.pid()), nullptr, 0), p.pid());
  const plat::exitStatus st = p.wait();
  EXPECT_TRUE(st.failed);
  EXPECT_EQ(st.text, "wait: No child processes");
  EXPECT_EQ(p.wait().text, st.text);  // asked again, the same answer
  p.kill();                           // the id is not ours any more: nothing is signalled
}
#endif

TEST(RunCollected, SinkTakesTheOutputUpToTheCap) {
#ifdef _WIN32
  const char* const lineEnd = "\r\n";  // the C runtime's text mode
#else
  const char* const lineEnd = "\n";
#endif
  std::string expected;  // the even lines: the odd ones go to standard error
  for (int i = 0; i < 4000; i += 2) expected += "out " + std::to_string(i) + lineEnd;
  struct capCase {
    std::size_t cap;
    bool killed;
  };
  const capCase cases[] = {
      {SIZE_MAX, false}, {expected.size(), false}, {expected.size() - 1, true}, {1000, true},
      {0, true},
  };
  for (const auto& c : cases) {
    std::string got;
    const plat::collected r = plat::runCollected(fakePath("fake-child"), {"interleave", "4000"},
                                                 {.sink =
                                                      [&](std::string_view bytes) {
                                                        EXPECT_FALSE(bytes.empty());
                                                        got += bytes;
                                                      },
                                                  .maxOutput = c.cap});
    EXPECT_EQ(r.killed, c.killed) << c.cap;
    EXPECT_EQ(r.output, "") << c.cap;
    EXPECT_EQ(got, expected.substr(0, c.cap)) << c.cap;
  }
  // Without a sink the cap holds for the collected output.
  const plat::collected r =
      plat::runCollected(fakePath("fake-child"), {"interleave", "4000"}, {.maxOutput = 1000});
  EXPECT_TRUE(r.killed);
  EXPECT_EQ(r.output, expected.substr(0, 1000));
}

TEST(RunCollected, ASinkThatThrowsLeavesNoChildBehind) {
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_THROW(
      plat::runCollected(fakePath("fake-child"), {"sleep"},
                         {.sink = [](std::string_view) { throw std::runtime_error("sink"); }}),
      std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
#ifndef _WIN32
  int status = 0;
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);  // killed and reaped: no child left
#endif
}

TEST(Files, MakeDirsCreatesParentsAndNamesTheFolderThatFailed) {
  tempFolder dir;
  const std::string deep = paths::join(paths::join(dir.path(), "a b"), "ç/d");
  EXPECT_FALSE(plat::makeDirs(deep));
  EXPECT_TRUE(fs::is_directory(u8(deep)));
  EXPECT_FALSE(plat::makeDirs(deep));  // existing is fine
  writeFile(dir / "file", "x");
  const std::string below = paths::join(dir / "file", "sub");
  const error e = plat::makeDirs(below);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.text.rfind("mkdir " + (dir / "file"), 0), 0u) << e.text;
}

TEST(Files, CommonFailuresReadInTurkishWithTheSystemsOwnText) {
  struct testCase {
    int code;
    std::string_view turkish;  // empty: the system's text alone
  };
#ifdef _WIN32
  const testCase cases[] = {
      {ERROR_DISK_FULL, plat::reasons::diskFull},
      {ERROR_HANDLE_DISK_FULL, plat::reasons::diskFull},
      {1295, plat::reasons::quotaFull},  // ERROR_DISK_QUOTA_EXCEEDED
      {ERROR_NOT_ENOUGH_MEMORY, plat::reasons::busy},
      {ERROR_NO_SYSTEM_RESOURCES, plat::reasons::busy},
      {ERROR_ACCESS_DENIED, plat::reasons::denied},
      {ERROR_FILE_NOT_FOUND, plat::reasons::missing},
      {ERROR_PATH_NOT_FOUND, plat::reasons::missing},
      {ERROR_WRITE_PROTECT, plat::reasons::readOnly},
      {ERROR_TOO_MANY_OPEN_FILES, plat::reasons::tooManyOpen},
      {ERROR_SHARING_VIOLATION, plat::reasons::inUse},
      {ERROR_INVALID_PARAMETER, {}},
  };
#else
  const testCase cases[] = {
      {ENOSPC, plat::reasons::diskFull},
      {EDQUOT, plat::reasons::quotaFull},
      {EAGAIN, plat::reasons::busy},
      {ENOMEM, plat::reasons::busy},
      {EACCES, plat::reasons::denied},
      {EPERM, plat::reasons::denied},
      {ENOENT, plat::reasons::missing},
      {EROFS, plat::reasons::readOnly},
      {EMFILE, plat::reasons::tooManyOpen},
      {ENFILE, plat::reasons::tooManyOpen},
      {ENOTDIR, plat::reasons::notAFolder},
      {ETXTBSY, plat::reasons::inUse},
      {EINVAL, {}},
      {ECHILD, {}},
  };
#endif
  for (const auto& c : cases) {
    const std::string text = plat::reasonText(c.code);
    if (c.turkish.empty()) {
      EXPECT_EQ(text.find('('), std::string::npos) << c.code << ": " << text;
      continue;
    }
    // "<Turkish> (<the system's own, non-empty text>)"
    ASSERT_GT(text.size(), c.turkish.size() + 3) << c.code;
    EXPECT_EQ(text.substr(0, c.turkish.size() + 2), std::string(c.turkish) + " (") << text;
    EXPECT_EQ(text.back(), ')') << text;
  }
#ifndef _WIN32
  EXPECT_EQ(plat::reasonText(ENOSPC), "Diskte yer kalmadı (No space left on device)");
  EXPECT_EQ(plat::reasonText(EAGAIN),
            "Sistem kaynakları yetersiz; biraz sonra yeniden deneyin (Resource temporarily "
            "unavailable)");
#endif
}

TEST(Files, FailuresKeepTheOperationAndThePath) {
  tempFolder dir;
  const std::string missing = dir / "missing.txt";
  const error open = plat::readFile(missing, [](const char*, std::size_t) {});
  ASSERT_TRUE(open);
  EXPECT_EQ(open.text, "open " + missing + ": " +
#ifdef _WIN32
                           plat::reasonText(ERROR_FILE_NOT_FOUND));
#else
                           plat::reasonText(ENOENT));
#endif
  EXPECT_EQ(open.text.find(std::string(plat::reasons::missing)), missing.size() + 7);
#ifndef _WIN32
  // A disk that is full: every write fails as on a full disk.
  auto full = plat::file::create("/dev/full");
  ASSERT_FALSE(full.err) << full.err.text;
  const error write = full.value.write("x", 1);
  EXPECT_EQ(write.text, "write /dev/full: Diskte yer kalmadı (No space left on device)");
#endif
}

TEST(Files, CreateRenameOverAndRemove) {
  tempFolder dir;
  const std::string a = dir / "ä.tmp", b = dir / "ä";
  const auto put = [](const std::string& path, const std::string& text) {
    auto f = plat::file::create(path);
    ASSERT_FALSE(f.err) << f.err.text;
    EXPECT_FALSE(f.value.write(text.data(), text.size()));
    EXPECT_FALSE(f.value.close());
  };
  put(b, "old");
  put(a, "newer");
  put(a, "new");  // truncated, not appended
  EXPECT_FALSE(plat::renameOver(a, b));
  EXPECT_FALSE(plat::exists(a));
  EXPECT_EQ(fs::file_size(u8(b)), 3u);
  EXPECT_FALSE(plat::removeFile(b));
  EXPECT_FALSE(plat::exists(b));
  EXPECT_TRUE(plat::removeFile(b));
  EXPECT_TRUE(plat::file::create(dir / "no/such/folder/f").err);
}

TEST(Environment, OwnPathAndRandomBytes) {
  EXPECT_TRUE(plat::exists(plat::selfPath()));
  EXPECT_TRUE(paths::isAbs(plat::selfPath()));
  unsigned char a[32] = {}, b[32] = {};
  EXPECT_TRUE(plat::randomBytes(a, sizeof a));
  EXPECT_TRUE(plat::randomBytes(b, sizeof b));
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
}

#ifdef _WIN32

TEST(Win32, SearchPathFollowsPathextOrderAndSkipsFolders) {
  tempFolder a, b;
  makeDir(a / "yt-dlp.exe");  // a folder named like the program does not count
  writeFile(b / "yt-dlp.cmd", "@echo off\r\n");
  scopedEnv path("PATH", "relative;" + a.path() + ";" + b.path());
  scopedEnv ext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  EXPECT_EQ(plat::searchPath("yt-dlp"), b / "yt-dlp.cmd");
  writeFile(b / "yt-dlp.bat", "@echo off\r\n");
  EXPECT_EQ(plat::searchPath("yt-dlp"), b / "yt-dlp.bat");  // earlier in PATHEXT
  scopedEnv ext2("PATHEXT", ".CMD;.BAT");
  EXPECT_EQ(plat::searchPath("yt-dlp"), b / "yt-dlp.cmd");
  EXPECT_EQ(plat::searchPath("ffmpeg"), "");
}

TEST(Win32, SearchPathIgnoresTheWorkingDirectory) {
  tempFolder cwd, onPath;
  writeFile(cwd / "yt-dlp.exe", "x");
  const auto old = fs::current_path();
  fs::current_path(cwd.path());
  scopedEnv path("PATH", ".;;" + onPath.path());
  EXPECT_EQ(plat::searchPath("yt-dlp"), "");
  fs::current_path(old);
}

TEST(Win32, BatchFileGetsItsArgumentsLiterally) {
  // A .cmd found through PATHEXT runs in cmd.exe; shell characters in a search query must reach
  // the program behind it unchanged and run nothing.
  tempFolder dir;
  const std::string marker = dir / "injected";
  writeFile(dir / "tool.cmd", "@\"" + fakePath("fake-child") + "\" args %*\r\n");
  // "%" is left to the unit test of the line: Wine's cmd lacks the variable substring
  // expansion that neutralises it on Windows.
  const std::vector<std::string> hard = {
      "Simon & Garfunkel", "a|b",  "say \"hi\"", "x^y",
      "(paren)",           "<in>", "",           "&echo x>\"" + marker + "\""};
  std::vector<std::string> args = hard;
  const plat::collected c = plat::runCollected(dir / "tool.cmd", args);
  ASSERT_FALSE(c.startFailed) << c.status.text;
  std::string expected;
  for (const auto& a : hard) expected += hexArg(a) + "\n";
  expected += "end\n";
  EXPECT_EQ(withoutCR(c.output), expected);
  EXPECT_FALSE(plat::exists(marker));
}

TEST(Win32, LauncherRunsPowerShellWithSevenArgumentsAndRemovesTheScript) {
  tempFolder bin, rec;
  fs::copy_file(u8(fakePath("fake-powershell")), u8(bin / "powershell.exe"));
  scopedEnv path("PATH", bin.path());
  scopedEnv record("FAKE_POWERSHELL_RECORD", rec / "args.txt");
  const std::string base = "http://127.0.0.1:1234/0123456789abcdef0123456789abcdef0123456789abcdef";
  EXPECT_FALSE(runDesktopWindow(base));
  const std::string got = withoutCR(readFile(rec / "args.txt"));
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(got.substr(at, nl - at));
  ASSERT_EQ(lines.size(), 9u) << got;
  EXPECT_EQ(
      (std::vector<std::string>(lines.begin(), lines.begin() + 5)),
      (std::vector<std::string>{"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-File"}));
  const std::string script = lines[5];
  EXPECT_EQ(lines[6], base);
  EXPECT_EQ(paths::dir(script), plat::tempDir());
  const std::string name = script.substr(script.find_last_of('\\') + 1);
  EXPECT_EQ(name.rfind("music-", 0), 0u);
  EXPECT_EQ(name.substr(name.size() - 4), ".ps1");
  EXPECT_EQ(lines[7], "exists=yes");
  EXPECT_EQ(lines[8], "bom=yes");
  EXPECT_FALSE(plat::exists(script));
}

TEST(Win32, PickFolderRunsTheDialogCommandAndReturnsItsUtf8Output) {
  tempFolder bin, rec;
  fs::copy_file(u8(fakePath("fake-powershell")), u8(bin / "powershell.exe"));
  scopedEnv path("PATH", bin.path());
  scopedEnv record("FAKE_POWERSHELL_RECORD", rec / "args.txt");
  writeFile(rec / "out.txt", "C:\\Müzik\\Şarkılar\r\n");
  scopedEnv output("FAKE_POWERSHELL_OUTPUT", rec / "out.txt");
  EXPECT_EQ(product::pickFolder(), "C:\\Müzik\\Şarkılar\r\n");
  const std::string command =
      "Add-Type -AssemblyName System.Windows.Forms; $d=New-Object "
      "System.Windows.Forms.FolderBrowserDialog; if($d.ShowDialog() -eq 'OK'){ "
      "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; Write-Output $d.SelectedPath }";
  EXPECT_EQ(command.size(), 217u);
  EXPECT_EQ(withoutCR(readFile(rec / "args.txt")), "-NoProfile\n-STA\n-Command\n" + command + "\n");
}

TEST(Win32, WithoutPowerShellTheWindowAndDialogEndAtOnce) {
  tempFolder empty;
  scopedEnv path("PATH", empty.path());
  const auto scripts = [] {
    int n = 0;
    for (const auto& name : listDir(plat::tempDir())) n += name.rfind("music-", 0) == 0;
    return n;
  };
  const int before = scripts();
  EXPECT_EQ(product::pickFolder(), "");
  // Returns at once with the reason, leaving no script behind.
  EXPECT_EQ(runDesktopWindow("http://127.0.0.1:1/x").text,
            "powershell.exe bulunamadı; program penceresi açılamıyor.");
  EXPECT_EQ(scripts(), before);
}

#endif

}  // namespace
