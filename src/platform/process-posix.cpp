// Processes on POSIX: starting a child with its output on a pipe, reading, waiting and killing
// it, a collected run, and the program's own end.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/scope.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process-posix.h"

extern char** environ;

namespace plat {

namespace {

// The wait-error text of a child ended by a signal: one lower-case wording for every signal that
// can end a process, rather than the C library's mixed-case descriptions.
std::string signalText(int sig) {
  static constexpr struct {
    int sig;
    const char* name;
  } names[] = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
#ifdef SIGSTKFLT
      {SIGSTKFLT, "stack fault"},
#endif
      {SIGXCPU, "cpu time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGVTALRM, "virtual timer expired"},
      {SIGPROF, "profiling timer expired"},
      {SIGIO, "i/o possible"},
#ifdef SIGPWR
      {SIGPWR, "power failure"},
#endif
      {SIGSYS, "bad system call"},
  };
  for (const auto& n : names)
    if (n.sig == sig) return std::string("signal: ") + n.name;
  return "signal: " + std::to_string(sig);  // real-time signals have no names
}

exitStatus decodeStatus(int status) {
  exitStatus st;
  if (WIFEXITED(status)) {
    st.code = WEXITSTATUS(status);
    st.failed = st.code != 0;
    if (st.failed) st.text = "exit status " + std::to_string(st.code);
  } else if (WIFSIGNALED(status)) {
    st = {true, -1, signalText(WTERMSIG(status))};
  } else {
    st = {true, -1, "wait: unknown status"};
  }
  return st;
}

// Keeps the first failure of the posix_spawn set-up calls, which report it as their result.
struct firstError {
  int err = 0;
  void operator()(int rc) {
    if (err == 0) err = rc;
  }
};

}  // namespace

process::process() : impl_(std::make_unique<impl>()) {}

process::~process() {
  closeOutput();
  bool listed;
  {
    std::lock_guard lock(impl_->mu);
    listed = impl_->pid != 0;
    if (listed && !impl_->reaped) {
      // Nobody waits for the child any more: it must neither run on unwatched nor stay a zombie.
      impl_->killLocked();
      while (::waitpid(impl_->pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      impl_->reaped = true;
    }
  }
  if (listed) {
    childList& list = children();
    std::lock_guard lock(list.mu);
    std::erase(list.live, impl_.get());
  }
}

error process::start(const std::string& exe, const std::vector<std::string>& args, stdio mode,
                     tree kind, const std::string& pathVar) {
  int pipeFds[2] = {-1, -1};
  if (mode == stdio::stdoutPipe || mode == stdio::mergedPipe) {
    // Close-on-exec, so children started concurrently by other threads never hold our pipe open.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return error::of("pipe: " + reasonText(errno));
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  firstError setUp;
  setUp(posix_spawn_file_actions_init(&fa));
  if (setUp.err == 0) {
    setUp(posix_spawnattr_init(&attr));
    if (setUp.err != 0) posix_spawn_file_actions_destroy(&fa);
  }
  const bool ready = setUp.err == 0;
  if (ready && mode != stdio::terminal) {
    setUp(posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0));
    if (mode == stdio::none) {
      setUp(posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0));
    } else {
      setUp(posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 1));
    }
    if (mode == stdio::mergedPipe) {
      setUp(posix_spawn_file_actions_adddup2(&fa, pipeFds[1], 2));
    } else {
      setUp(posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0));
    }
  }
  if (ready) {
    // Only the three standard streams pass on. Sockets of the service (its listener above all)
    // are not close-on-exec, and a child holding them would keep the port answering nobody
    // after the program has ended.
    setUp(posix_spawn_file_actions_addclosefrom_np(&fa, 3));
    // The child starts with no signal blocked (the program blocks the end signals for its signal
    // thread) and with the end signals and SIGPIPE at their defaults, even where we ignore one.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A tool leads a group of its own (group id 0: its own id), so one kill reaches everything it
    // starts; self-extracting builds run as a launcher plus a worker, and the worker runs FFmpeg.
    if (kind == tree::own) flags |= POSIX_SPAWN_SETPGROUP;
    setUp(posix_spawnattr_setsigmask(&attr, &none));
    setUp(posix_spawnattr_setsigdefault(&attr, &defaults));
    setUp(posix_spawnattr_setpgroup(&attr, 0));
    setUp(posix_spawnattr_setflags(&attr, flags));
  }

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The child's environment: ours, with PATH replaced when asked.
  std::vector<std::string> ownEnv;
  std::vector<char*> envList;
  char** envp = environ;
  if (!pathVar.empty()) {
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "PATH=", 5) != 0) envList.push_back(*e);
    ownEnv.push_back("PATH=" + pathVar);
    envList.push_back(ownEnv.back().data());
    envList.push_back(nullptr);
    envp = envList.data();
  }

  std::string failure;
  if (setUp.err != 0) {
    failure = reasonText(setUp.err);
  } else {
    // The list stays locked across the start, so that the program's end either sees this child
    // or keeps it from starting.
    childList& list = children();
    std::lock_guard listLock(list.mu);
    pid_t pid = 0;
    if (list.ending) {
      failure = "the program is ending";
    } else if (const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, &attr, argv.data(), envp)) {
      failure = reasonText(rc);
    } else {
      std::lock_guard lock(impl_->mu);
      impl_->pid = pid;
      impl_->group = kind == tree::own;
      impl_->out = pipeFds[0];
      pipeFds[0] = -1;
      if (impl_->group && impl_->out >= 0) {
        const long fd = ::syscall(SYS_pidfd_open, pid, 0);
        impl_->endFd = fd < 0 ? -1 : static_cast<int>(fd);
      }
      list.live.push_back(impl_.get());
    }
  }
  if (ready) {
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
  }
  closeFd(pipeFds[1]);
  closeFd(pipeFds[0]);
  if (!failure.empty()) return error::of("fork/exec " + exe + ": " + failure);
  return error::none();
}

bool process::started() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pid != 0;
}

bool process::killsTree() const {
  std::lock_guard lock(impl_->mu);
  return impl_->group;
}

long process::read(char* buf, std::size_t len) {
  impl& m = *impl_;
  // What only a tool's own descendants hold ends with them: once the tool has ended, whatever
  // of its tree left its group is ended too, so that the end of output comes. Where that has to
  // wait for another tool's end, reading stops once nothing more arrives for a moment: a stop
  // never waits for such a descendant's output.
  bool draining = false;
  for (;;) {
    const bool watchEnd = m.endFd >= 0 && !m.endSeen;
    pollfd fds[2] = {{m.out, POLLIN, 0}, {m.endFd, POLLIN, 0}};
    const int n = ::poll(fds, watchEnd ? 2 : 1, draining ? drainMs : -1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) return 0;
    if (n < 0 || fds[0].revents) {
      const ssize_t got = ::read(m.out, buf, len);
      if (got < 0 && errno == EINTR) continue;
      return static_cast<long>(got);
    }
    if (watchEnd && fds[1].revents) {
      m.endSeen = true;
      closeFd(m.endFd);
      draining = !endAdopted(&m);
    }
  }
}

void process::closeOutput() {
  closeFd(impl_->out);
  closeFd(impl_->endFd);
}

exitStatus process::wait() {
  pid_t pid;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->status) return *impl_->status;
    pid = impl_->pid;
  }
  if (pid == 0) return {true, 0, "not started"};
  // Wait without reaping first: the ended child keeps its id until it is reaped, so what is left
  // of its group can still be killed and kill() can never reach a process that took the id over.
  int err = 0;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  exitStatus result;
  bool tool = false;
  {
    std::lock_guard lock(impl_->mu);
    int status = 0;
    tool = impl_->group;
    if (err == 0) {
      // A tool run ends with its tool: nothing of its tree goes on unwatched.
      if (impl_->group) ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
          err = errno;
          break;
        }
      }
    }
    // After a failed wait too: the id is no longer ours to signal.
    impl_->reaped = true;
    impl_->status =
        err != 0 ? exitStatus{true, -1, "wait: " + reasonText(err)} : decodeStatus(status);
    result = *impl_->status;
  }
  // What left the tool's group goes with the tool as well.
  if (tool) endAdopted(impl_.get());
  return result;
}

void process::kill() {
  std::lock_guard lock(impl_->mu);
  impl_->killLocked();
}

std::int64_t process::pid() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pid;
}

namespace {

// Kills every tool tree and asks the window host to end (it restores the terminal on SIGTERM),
// waiting a moment for the host, so that the shell that started us gets the terminal back in
// order. From here on no child starts.
void endChildren() {
  std::vector<pid_t> hosts;
  {
    childList& list = children();
    std::lock_guard listLock(list.mu);
    list.ending = true;
    for (process::impl* p : list.live) {
      std::lock_guard lock(p->mu);
      if (p->pid == 0 || p->reaped) continue;
      if (p->group) {
        p->killLocked();
      } else {
        ::kill(p->pid, SIGTERM);
        hosts.push_back(p->pid);
      }
    }
    endAdoptedLocked(list, nullptr, true);
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  for (pid_t pid : hosts) {
    for (;;) {
      siginfo_t info{};
      // Ended, or already reaped by the thread that waits for it (then it is no child of ours).
      const int rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
      if (rc != 0 ? errno != EINTR : info.si_pid == pid) break;
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

std::mutex exitOnce;  // held by the thread that ends the process

}  // namespace

void waitIfEnding() {
  {
    childList& list = children();
    std::lock_guard lock(list.mu);
    if (!list.ending) return;
  }
  exitOnce.lock();  // held for good by the ending thread
}

void exitNow(int status) {
  exitOnce.lock();  // a second caller waits here until the first has ended the process
  endChildren();
  removeExitFiles();
  std::_Exit(status);
}

void exitOnEndSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&set, sig);
  // Blocked before any other thread exists, so every thread inherits the mask and the signals
  // wait for the one thread that takes them; a handler could not take the locks ending needs.
  if (::pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  try {
    std::thread([set] {
      int sig = 0;
      while (::sigwait(&set, &sig) != 0) {
      }
      exitNow(0);
    }).detach();
  } catch (const std::system_error&) {
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);  // the signals keep their plain effect then
  }
}

collected runCollected(const std::string& exe, const std::vector<std::string>& args,
                       const collectOptions& how) {
  collected c;
  process p;
  if (!startCollected(p, c, exe, args, how.watch, how.pathVar)) return c;
  // A sink that throws leaves no child behind.
  const int unwinding = std::uncaught_exceptions();
  const scopeExit reap([&] {
    if (std::uncaught_exceptions() == unwinding) return;
    p.kill();
    p.closeOutput();
    p.wait();
  });
  // Hands on what fits under the cap; false once the child has written more than that.
  std::size_t room = how.maxOutput;
  const auto take = [&](const char* bytes, std::size_t len) {
    const bool fits = len <= room;
    if (!fits) len = room;
    room -= len;
    if (how.sink) {
      if (len > 0) how.sink(std::string_view(bytes, len));
    } else {
      c.output.append(bytes, len);
    }
    return fits;
  };
  const int out = p.impl_->out;
  const int endFd = p.impl_->endFd;  // owned by the process object
  char buf[65536];
  const bool watching = how.watch.has_value();
  bool overflowed = false;
  // Once the tool has ended, what it left is dealt with as process::read does. Once the output
  // has ended, the tool's end is awaited under the same deadline and watch: a tool may close its
  // output and still run on. Without a descriptor of the tool's own (pidfd), its end is looked
  // for every 20 ms.
  bool outputEnded = false, toolEnded = false, draining = false;
  for (;;) {
    int timeout = -1;
    if (how.deadline) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          *how.deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        c.killed = true;
        break;
      }
      timeout = static_cast<int>(std::min<long long>(left.count() + 1, 1 << 30));
    }
    const auto atMost = [&timeout](int ms) {
      if (timeout < 0 || timeout > ms) timeout = ms;
    };
    if (outputEnded && !toolEnded && endFd < 0) {
      toolEnded = p.impl_->exited();
      atMost(20);
    }
    if (outputEnded && toolEnded) break;
    if (draining) atMost(drainMs);
    pollfd fds[3];
    nfds_t count = 0;
    int atOut = -1, atEnd = -1, atWatch = -1;
    if (!outputEnded) {
      atOut = static_cast<int>(count);
      fds[count++] = {out, POLLIN, 0};
    }
    if (!toolEnded && endFd >= 0) {
      atEnd = static_cast<int>(count);
      fds[count++] = {endFd, POLLIN, 0};
    }
    if (watching) {
      atWatch = static_cast<int>(count);
      fds[count++] = {static_cast<int>(*how.watch), POLLRDHUP, 0};
    }
    const int n = ::poll(fds, count, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) {
      if (draining) outputEnded = true;  // nothing more came from what is left
      continue;
    }
    if (atWatch >= 0 && (fds[atWatch].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL))) {
      c.killed = true;
      break;
    }
    if (atEnd >= 0 && fds[atEnd].revents) {
      toolEnded = p.impl_->endSeen = true;
      draining = !endAdopted(p.impl_.get());
    }
    if (atOut >= 0 && fds[atOut].revents) {
      const ssize_t got = ::read(out, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        // Without a deadline or a client to watch, the plain wait below serves.
        if (!how.deadline && !watching) break;
        outputEnded = true;
        continue;
      }
      if (!take(buf, static_cast<std::size_t>(got))) {
        c.killed = overflowed = true;
        break;
      }
    }
  }
  if (c.killed) {
    p.kill();
    // Keep what the child wrote before it died; stop at the end of output or when nothing more
    // arrives, in case a grandchild still holds the pipe. Past the cap nothing more is taken.
    while (!overflowed) {
      pollfd f{out, POLLIN, 0};
      if (::poll(&f, 1, 200) <= 0) break;
      const long got = p.read(buf, sizeof buf);
      if (got <= 0) break;
      overflowed = !take(buf, static_cast<std::size_t>(got));
    }
  }
  p.closeOutput();
  c.status = p.wait();
  return c;
}

}  // namespace plat
