#pragma once
// What the POSIX process code shares between its units: a child's record, the adoption of
// descendants that left their tool's group, and the wait for the program's end.
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <signal.h>
#include <mutex>
#include <optional>

#include "platform/children.h"
#include "platform/process.h"

namespace plat {

struct process::impl {
  std::mutex mu;  // guards the fields below, so that kill() never signals a reaped child's id
  pid_t pid = 0;
  bool group = false;   // the child leads a process group of its own, whose id is its own
  bool reaped = false;  // reaped, or out of our hands after a failed wait: never signalled again
  std::optional<exitStatus> status;  // what the wait found
  int out = -1;                      // our end of the output pipe
  // A tool's own descriptor (pidfd), readable once it has ended; -1 where the system has none.
  // Used by the reader only, like `out`.
  int endFd = -1;
  bool endSeen = false;  // the reader has seen the tool end and dealt with what it left

  // Kills the child's tree, or the child alone when it shares our group. Call with `mu` held.
  void killLocked() const {
    if (pid != 0 && !reaped) ::kill(group ? -pid : pid, SIGKILL);
  }

  // Whether the child has ended, without reaping it; true as well when it cannot be waited for.
  // Call with `mu` held.
  bool exitedLocked() const {
    if (pid == 0 || reaped) return true;
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0)
        return info.si_pid == pid;
      if (errno != EINTR) return true;
    }
  }

  bool exited() {
    std::lock_guard lock(mu);
    return exitedLocked();
  }
};

// Ends and reaps the processes re-parented to the program: descendants of a tool that left its
// process group (setsid, a double fork), which no kill of the group reaches. They cannot tell
// which tool they came from, so while a tool other than `ending` still runs, they are left for
// the end of the last one, unless `always`. True when none is left. Call with the children list
// locked and no process's own lock held.
bool endAdoptedLocked(childList& list, const process::impl* ending, bool always);
bool endAdopted(const process::impl* ending);

// How long a reader waits for more output once its tool has ended while something it could not
// end still holds the pipe.
inline constexpr int drainMs = 200;

// Whether the program's end has begun; then the caller waits for it instead of going on.
void waitIfEnding();

inline void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace plat
