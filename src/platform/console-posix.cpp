// The terminal side of the Linux window host: is there a terminal, and the signals that end it.
#include <langinfo.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/console.h"

namespace plat {

namespace {

volatile sig_atomic_t signalled = 0;

void noteSignal(int) { signalled = 1; }

}  // namespace

bool stdinIsTerminal() { return ::isatty(0) == 1; }

void catchEndSignals() {
  struct sigaction sa = {};
  sa.sa_handler = noteSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: the input loop must wake up to see the flag
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(sig, &sa, nullptr);
  // Once the program has ended, its shell takes the terminal back and the window host is left
  // in the background: reading or setting the terminal from there would stop it for good, with
  // the terminal still in its raw, mouse-reporting state. Ignored, those calls fail or proceed,
  // so the host can still restore the terminal and leave.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  for (int sig : {SIGTTIN, SIGTTOU}) ::sigaction(sig, &ignore, nullptr);
}

bool endSignalled() { return signalled != 0; }

void endWithParent() {
  const pid_t parent = ::getppid();
  ::prctl(PR_SET_PDEATHSIG, SIGHUP);
  // A parent that ended before the request was made would never send it.
  if (::getppid() != parent) ::raise(SIGHUP);
}

bool terminalInBackground() {
  const pid_t owner = ::tcgetpgrp(0);
  return owner != -1 && owner != ::getpgrp();
}

bool waitForEndOfInput(std::chrono::milliseconds limit) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  static std::once_flag started;
  std::call_once(started, [&set] {
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // The reader turns the end of input into the same wake-up as a signal.
    std::thread reader([] {
      char buf[4096];
      while (::read(0, buf, sizeof buf) > 0) {
      }
      ::kill(::getpid(), SIGTERM);
    });
    reader.detach();
  });
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(limit);
  const timespec wait = {static_cast<time_t>(secs.count()),
                         static_cast<long>((limit - secs).count() * 1000000)};
  return sigtimedwait(&set, nullptr, &wait) > 0;
}

void useUtf8Locale() {
  std::setlocale(LC_ALL, "");
  const char* set = nl_langinfo(CODESET);
  if (set && std::strcmp(set, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

}  // namespace plat
