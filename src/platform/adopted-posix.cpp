// Descendants that left their tool's group: on Linux the program adopts the orphans among its
// descendants (a child subreaper), so that the end of a tool can take them along.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/process-posix.h"

namespace plat {

namespace {

// ---- descendants that left their tool's group

// Whether the program adopts the orphans among its descendants (Linux's child subreaper).
std::atomic<bool> adopting{false};

// The processes whose parent is the program: its own children and those re-parented to it.
std::vector<pid_t> childrenOfOurs() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* proc = ::opendir("/proc");
  if (!proc) return out;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    char buf[512];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) continue;
    buf[n] = '\0';
    // "pid (name) state ppid ...": the name may hold anything, so the fields after it are found
    // from its last parenthesis.
    const char* rest = std::strrchr(buf, ')');
    char state = 0;
    long ppid = 0;
    if (rest && std::sscanf(rest + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
      out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return out;
}

}  // namespace

bool endAdoptedLocked(childList& list, const process::impl* ending, bool always) {
  if (!adopting) return true;
  std::vector<pid_t> ours;
  bool othersRun = false;
  for (process::impl* p : list.live) {
    std::lock_guard lock(p->mu);
    if (p->pid == 0 || p->reaped) continue;
    ours.push_back(p->pid);
    if (p != ending && p->group && !p->exitedLocked()) othersRun = true;
  }
  // Each round takes the orphans that the previous one's left behind.
  for (int round = 0; round < 8; ++round) {
    std::vector<pid_t> adopted;
    for (pid_t pid : childrenOfOurs())
      if (std::find(ours.begin(), ours.end(), pid) == ours.end()) adopted.push_back(pid);
    if (adopted.empty()) return true;
    if (othersRun && !always) return false;
    for (pid_t pid : adopted) {
      ::kill(-pid, SIGKILL);  // the group it leads, if it made one
      ::kill(pid, SIGKILL);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    for (pid_t pid : adopted)
      while (::waitpid(pid, nullptr, WNOHANG) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return childrenOfOurs().size() <= ours.size();
}

bool endAdopted(const process::impl* ending) {
  childList& list = children();
  std::lock_guard lock(list.mu);
  return endAdoptedLocked(list, ending, false);
}

void adoptEscapedDescendants() {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0) adopting = true;
}

}  // namespace plat
