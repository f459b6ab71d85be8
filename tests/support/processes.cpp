// What the tests know about the processes they start: whether one still runs, the processes a
// yt-dlp stand-in noted, and the check that no test leaves a process behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>

#include "platform/digest.h"
#include "platform/environment.h"
#include "support/support.h"

#ifdef _WIN32
#include <windows.h>
#include <tlhelp32.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace testing_support {

namespace {

#ifdef _WIN32
// A job object around the suite would catch every descendant, but a process inside a job makes
// Wine hang now and then when it starts a thread. So a stray is a process started after the
// suite began from a program the tests put in place: the fakes and programs of the build, or a
// copy in the temporary folder.
FILETIME startTime() {
  FILETIME t;
  GetSystemTimeAsFileTime(&t);
  return t;
}
const FILETIME suiteStart = startTime();

// Lower case, backslashes, no drive: Wine shows the build's folders as "Z:\...".
std::string comparable(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
  if (path.empty() || path.back() != '\\') path += '\\';
  return path;
}

// The path of a process's program; empty when it cannot be read.
std::string imageOf(HANDLE h) {
  std::wstring image(32768, L'\0');
  DWORD size = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(h, 0, image.data(), &size)) return "";
  image.resize(size);
  const int n = WideCharToMultiByte(CP_UTF8, 0, image.data(), static_cast<int>(image.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string path(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, image.data(), static_cast<int>(image.size()), path.data(), n,
                      nullptr, nullptr);
  return path;
}

bool startedByTests(HANDLE h) {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(h, &created, &exited, &kernel, &user) ||
      CompareFileTime(&created, &suiteStart) < 0)
    return false;
  std::string path = imageOf(h);
  if (path.empty()) return false;
  path = comparable(path);
  for (const std::string& root :
       {std::string(FAKES_DIR), std::string(ZELVORINE_BIN_DIR), plat::tempDir()})
    if (path.rfind(comparable(root), 0) == 0) return true;
  return false;
}

std::string describe(long long pid) { return std::to_string(pid); }

void killStray(long long pid) {
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
}
#else
// Every process this program starts, and everything they start, inherits this mark in its
// environment, which /proc shows, also after its parent has gone.
const std::string& suiteMark() {
  static const std::string mark = [] {
    unsigned char bytes[8] = {};
    plat::randomBytes(bytes, sizeof bytes);
    std::string value = std::to_string(::getpid());
    for (unsigned char b : bytes) value += std::to_string(b % 10);
    ::setenv("ZELVORINE_TEST_SUITE", value.c_str(), 1);
    return "ZELVORINE_TEST_SUITE=" + value;
  }();
  return mark;
}

const bool marked = !suiteMark().empty();

std::string describe(long long pid) {
  std::string cmd = readFile("/proc/" + std::to_string(pid) + "/cmdline");
  std::replace(cmd.begin(), cmd.end(), '\0', ' ');
  return std::to_string(pid) + " (" + cmd + ")";
}

void killStray(long long pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }
#endif

// Fails the run when a test left a process running, and ends what was left.
class noStrayProcesses : public ::testing::Environment {
  void TearDown() override {
    std::vector<long long> left;
    if (eventually([&] { return (left = strayProcesses()).empty(); }, 5)) return;
    std::string list;
    for (long long pid : left) list += "\n  " + describe(pid);
    ADD_FAILURE() << "processes left running by the tests:" << list;
    for (long long pid : left) killStray(pid);
  }
};

::testing::Environment* const strayCheck =
    ::testing::AddGlobalTestEnvironment(new noStrayProcesses);

}  // namespace

bool processAlive(long long pid) {
#ifdef _WIN32
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return false;
  DWORD code = 0;
  const bool running = GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  CloseHandle(h);
  return running;
#else
  // A zombie (ended, not yet reaped by its parent) has ended all the same.
  const std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t paren = stat.rfind(')');
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  const char state = stat[paren + 2];
  return state != 'Z' && state != 'X';
#endif
}

const char* buildName(toolBuild b) {
  switch (b) {
    case toolBuild::plain: return "Plain";
    case toolBuild::unpacked: return "Unpacked";
    case toolBuild::selfExtracting: return "SelfExtracting";
  }
  return "?";
}

std::vector<std::pair<std::string, long long>> notedPids(const std::string& file) {
  std::vector<std::pair<std::string, long long>> out;
  std::istringstream in(readFile(file));
  std::string role;
  long long pid;
  while (in >> role >> pid) {
    const bool again =
        std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.second == pid; });
    if (!again) out.emplace_back(role, pid);
  }
  return out;
}

std::vector<std::pair<std::string, long long>> waitForConverter(const std::string& file,
                                                                double seconds) {
  eventually([&] { return readFile(file).find("converter ") != std::string::npos; }, seconds);
  return notedPids(file);
}

bool allGone(const std::vector<std::pair<std::string, long long>>& pids, double seconds) {
  return eventually(
      [&] {
        return std::none_of(pids.begin(), pids.end(),
                            [](const auto& p) { return processAlive(p.second); });
      },
      seconds);
}

std::vector<long long> strayProcesses() {
  std::vector<long long> out;
#ifdef _WIN32
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return out;
  std::map<DWORD, DWORD> parentOf;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    parentOf[entry.th32ProcessID] = entry.th32ParentProcessID;
  CloseHandle(snapshot);
  // CTest runs other test programs beside this one: a process whose line of parents reaches one of
  // them is theirs, not a stray of ours. One whose line reaches us, or breaks off at a parent that
  // has ended, is judged by where its program lies.
  const DWORD self = GetCurrentProcessId();
  const std::string ownImage = comparable(imageOf(GetCurrentProcess()));
  const auto anotherSuite = [&](DWORD pid) {
    if (pid == self) return false;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return false;
    const bool same = comparable(imageOf(h)) == ownImage;
    CloseHandle(h);
    return same;
  };
  for (const auto& [pid, parent] : parentOf) {
    if (pid == self || anotherSuite(pid)) continue;
    bool theirs = false;
    DWORD up = parent;
    for (int depth = 0; depth < 64 && up != 0 && up != self && parentOf.count(up); ++depth) {
      if (anotherSuite(up)) {
        theirs = true;
        break;
      }
      up = parentOf[up];
    }
    if (theirs) continue;
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) continue;
    DWORD code = 0;
    if (GetExitCodeProcess(h, &code) && code == STILL_ACTIVE && startedByTests(h))
      out.push_back(pid);
    CloseHandle(h);
  }
#else
  if (!marked) return out;
  const std::string needle = std::string(1, '\0') + suiteMark() + std::string(1, '\0');
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      continue;
    const long long pid = std::stoll(name);
    if (pid == ::getpid()) continue;
    // An ended process shows an empty environment.
    const std::string environment = std::string(1, '\0') + readFile("/proc/" + name + "/environ");
    if (environment.find(needle) != std::string::npos) out.push_back(pid);
  }
#endif
  return out;
}

}  // namespace testing_support
