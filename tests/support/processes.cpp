// What the tests know about the processes they start: whether one still runs, the processes a
// yt-dlp stand-in noted, and the check that no test leaves a process behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <sstream>

#include "platform/platform.h"
#include "support/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#include <unistd.h>
#endif

namespace testing_support {

namespace {

#ifdef _WIN32
// Every process this program starts, and everything they start, is in this job: nested job
// objects keep the program's own jobs for its tools inside it.
HANDLE suiteJob() {
  static const HANDLE job = [] {
    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    if (j && !AssignProcessToJobObject(j, GetCurrentProcess())) {
      CloseHandle(j);
      j = nullptr;
    }
    return j;
  }();
  return job;
}

const bool inSuiteJob = suiteJob() != nullptr;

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

const char* buildName(toolBuild b) { return b == toolBuild::plain ? "Plain" : "SelfExtracting"; }

std::vector<std::pair<std::string, long long>> notedPids(const std::string& file) {
  std::vector<std::pair<std::string, long long>> out;
  std::istringstream in(readFile(file));
  std::string role;
  long long pid;
  while (in >> role >> pid) {
    const bool again = std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.second == pid; });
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
        return std::none_of(pids.begin(), pids.end(), [](const auto& p) { return processAlive(p.second); });
      },
      seconds);
}

std::vector<long long> strayProcesses() {
  std::vector<long long> out;
#ifdef _WIN32
  if (!inSuiteJob) return out;
  // The list's header, then as many ids as fit.
  std::vector<ULONG_PTR> buf(1026);
  auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(buf.data());
  if (!QueryInformationJobObject(suiteJob(), JobObjectBasicProcessIdList, list,
                                 static_cast<DWORD>(buf.size() * sizeof(ULONG_PTR)), nullptr))
    return out;
  const std::size_t first = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList) / sizeof(ULONG_PTR);
  for (DWORD i = 0; i < list->NumberOfProcessIdsInList; ++i) {
    const long long pid = static_cast<long long>(buf[first + i]);
    if (pid != static_cast<long long>(GetCurrentProcessId()) && processAlive(pid)) out.push_back(pid);
  }
#else
  if (!marked) return out;
  const std::string needle = std::string(1, '\0') + suiteMark() + std::string(1, '\0');
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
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
