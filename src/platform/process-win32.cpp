// Processes on Windows: a child with its output on a pipe, in a job object that ends its whole
// tree, a collected run, and the program's own end.
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cwchar>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/scope.h"
#include "platform/children.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/quote.h"
#include "platform/win32-text.h"

namespace plat {
namespace {

using win32::narrow;
using win32::reason;
using win32::widen;

struct handleCloser {
  HANDLE& h;
  ~handleCloser() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    h = nullptr;
  }
};

// Our environment block with PATH (in any case) set to `pathVar`, for CreateProcessW. PATH keeps
// its place, so the block stays sorted as the system keeps it.
std::wstring environmentWithPath(const std::string& pathVar) {
  const std::wstring entry = L"PATH=" + widen(pathVar);
  std::wstring block;
  bool placed = false;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e; e += std::wcslen(e) + 1) {
      if (_wcsnicmp(e, L"PATH=", 5) == 0) {
        if (!placed) block.append(entry).push_back(L'\0');
        placed = true;
        continue;
      }
      block.append(e).push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  if (!placed) block.append(entry).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

}  // namespace

struct process::impl {
  std::mutex mu;  // guards the handles between start() and a kill() from another thread
  HANDLE proc = nullptr;
  HANDLE job = nullptr;  // the tool's own job object; none for a shared child or when refused
  bool tool = false;     // started as a tree of its own (see tree::own)
  DWORD pid = 0;
  std::optional<exitStatus> status;  // what the wait found
  HANDLE out = nullptr;              // our end of the output pipe

  // Ends the child's tree, or the child alone when it has no job. Call with `mu` held. The
  // process handle stays open until the object dies, so the id can never be reused under us;
  // terminating what has already ended simply fails.
  void killLocked() const {
    if (job) {
      TerminateJobObject(job, 1);
    } else if (proc) {
      TerminateProcess(proc, 1);
    }
  }
};

namespace {

// The one handle a child's three standard streams may all share when they are not a pipe.
HANDLE openNul(bool inheritable) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, inheritable ? TRUE : FALSE};
  return CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                     OPEN_EXISTING, 0, nullptr);
}

std::string systemFolder() {
  wchar_t buf[MAX_PATH];
  const UINT n = GetSystemDirectoryW(buf, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return "C:\\Windows\\System32";
  return narrow(std::wstring(buf, n));
}

// A job object that ends every process in it when its last handle closes: with our process, if
// nothing else ends the tree first. Null when the system refuses.
HANDLE makeToolJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

}  // namespace

process::process() : impl_(std::make_unique<impl>()) {}

process::~process() {
  closeOutput();
  if (impl_->proc) {
    if (!impl_->status) {
      // Nobody waits for the child any more: it must not run on unwatched.
      impl_->killLocked();
      WaitForSingleObject(impl_->proc, INFINITE);
    }
    {
      childList& list = children();
      std::lock_guard lock(list.mu);
      std::erase(list.live, impl_.get());
    }
    CloseHandle(impl_->proc);
  }
  if (impl_->job) CloseHandle(impl_->job);  // ends whatever of the tree is left
}

error process::start(const std::string& exe, const std::vector<std::string>& args, stdio mode,
                     tree kind, const std::string& pathVar) {
  for (const std::string& a : args) {
    // CreateProcessW takes a NUL-terminated line: a NUL would silently cut the arguments short.
    if (a.find('\0') != std::string::npos)
      return error::of("fork/exec " + exe + ": argument holds a NUL byte");
  }
  std::string application = exe;
  std::string line;
  if (quote::isBatchFile(exe)) {
    // A batch file runs in cmd.exe whatever we do; say so explicitly, with a line built for
    // cmd's rules, instead of letting CreateProcess build one that cmd would misread.
    application = paths::winJoin(systemFolder(), "cmd.exe");
    auto built = quote::batchCommandLine("cmd.exe", exe, args);
    if (built.err) return error::of("fork/exec " + exe + ": " + built.err.text);
    line = std::move(built.value);
  } else {
    line = quote::commandLine(exe, args);
  }
  std::wstring wapp = widen(application);
  std::wstring wline = widen(line);

  HANDLE nul = nullptr, pipeRead = nullptr, pipeWrite = nullptr;
  handleCloser closeNul{nul}, closeWrite{pipeWrite};
  bool readOwned = false;
  struct readGuard {
    HANDLE& h;
    bool& owned;
    ~readGuard() {
      if (!owned && h) CloseHandle(h);
    }
  } guardRead{pipeRead, readOwned};

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  DWORD flags = CREATE_UNICODE_ENVIRONMENT;
  BOOL inherit = FALSE;
  std::vector<HANDLE> inherited;
  LPPROC_THREAD_ATTRIBUTE_LIST attrs = nullptr;
  std::vector<char> attrBuf;

  if (mode != stdio::terminal) {
    // No console window for the child; the windows it creates itself are shown as usual.
    flags |= CREATE_NO_WINDOW;
    nul = openNul(true);
    if (nul == INVALID_HANDLE_VALUE) {
      nul = nullptr;
      return error::of("open NUL: " + reason(GetLastError()));
    }
    inherited.push_back(nul);
    HANDLE outTarget = nul;
    if (mode == stdio::stdoutPipe || mode == stdio::mergedPipe) {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      if (!CreatePipe(&pipeRead, &pipeWrite, &sa, 0)) {
        pipeRead = pipeWrite = nullptr;
        return error::of("pipe: " + reason(GetLastError()));
      }
      // Our end never goes to a child.
      SetHandleInformation(pipeRead, HANDLE_FLAG_INHERIT, 0);
      inherited.push_back(pipeWrite);
      outTarget = pipeWrite;
    }
    si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    si.StartupInfo.hStdInput = nul;
    si.StartupInfo.hStdOutput = outTarget;
    si.StartupInfo.hStdError = mode == stdio::mergedPipe ? pipeWrite : nul;

    // Inheritable handles would otherwise go to every child any thread starts meanwhile: a
    // search's yt-dlp would hold a download's pipe open, and its reader would never see the
    // end. The list limits inheritance to exactly these handles of exactly this child.
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attrBuf.resize(size);
    attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
    if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size))
      return error::of("fork/exec " + exe + ": " + reason(GetLastError()));
    if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr)) {
      const DWORD err = GetLastError();
      DeleteProcThreadAttributeList(attrs);
      return error::of("fork/exec " + exe + ": " + reason(err));
    }
    si.lpAttributeList = attrs;
    flags |= EXTENDED_STARTUPINFO_PRESENT;
    inherit = TRUE;
  }
  // With `terminal` the child simply shares our console, which gives it our three streams.

  // A tool starts suspended, so that it is in its job before it can start anything itself.
  if (kind == tree::own) flags |= CREATE_SUSPENDED;
  // The child's environment: ours, with PATH replaced when asked.
  std::wstring ownEnv;
  LPVOID environment = nullptr;
  if (!pathVar.empty()) {
    ownEnv = environmentWithPath(pathVar);
    environment = ownEnv.data();
  }

  // The list stays locked across the start, so that the program's end either sees this child or
  // keeps it from starting.
  childList& list = children();
  std::lock_guard listLock(list.mu);
  if (list.ending) {
    if (attrs) DeleteProcThreadAttributeList(attrs);
    return error::of("fork/exec " + exe + ": the program is ending");
  }
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(wapp.c_str(), wline.data(), nullptr, nullptr, inherit, flags,
                                 environment, nullptr, &si.StartupInfo, &pi);
  const DWORD err = GetLastError();
  if (attrs) DeleteProcThreadAttributeList(attrs);
  if (!ok) return error::of("fork/exec " + exe + ": " + reason(err));

  HANDLE job = nullptr;
  if (kind == tree::own) {
    // Without a job (a system that refuses one) the tool still runs; kill() then ends only it.
    job = makeToolJob();
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
      const DWORD resumeErr = GetLastError();
      TerminateProcess(pi.hProcess, 1);
      WaitForSingleObject(pi.hProcess, INFINITE);
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      if (job) CloseHandle(job);
      return error::of("fork/exec " + exe + ": " + reason(resumeErr));
    }
  }
  CloseHandle(pi.hThread);

  std::lock_guard lock(impl_->mu);
  impl_->proc = pi.hProcess;
  impl_->job = job;
  impl_->tool = kind == tree::own;
  impl_->pid = pi.dwProcessId;
  impl_->out = pipeRead;
  readOwned = true;
  list.live.push_back(impl_.get());
  return error::none();
}

bool process::started() const {
  std::lock_guard lock(impl_->mu);
  return impl_->proc != nullptr;
}

bool process::killsTree() const {
  std::lock_guard lock(impl_->mu);
  return impl_->job != nullptr;
}

long process::read(char* buf, std::size_t len) {
  if (!impl_->out) return -1;
  DWORD got = 0;
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(len, 1u << 30));
  if (!ReadFile(impl_->out, buf, want, &got, nullptr)) {
    // The write end closed: every holder of it has ended. That is the end of output.
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
  }
  return static_cast<long>(got);
}

void process::closeOutput() {
  if (impl_->out) CloseHandle(impl_->out);
  impl_->out = nullptr;
}

exitStatus process::wait() {
  HANDLE proc;
  {
    std::lock_guard lock(impl_->mu);
    if (impl_->status) return *impl_->status;
    proc = impl_->proc;
  }
  if (!proc) return {true, 0, "not started"};
  exitStatus st;
  DWORD code = 0;
  if (WaitForSingleObject(proc, INFINITE) != WAIT_OBJECT_0 || !GetExitCodeProcess(proc, &code)) {
    st = {true, -1, "wait: " + reason(GetLastError())};
  } else {
    st.code = static_cast<int>(code);
    st.failed = code != 0;
    if (st.failed) {
      // Large codes are NTSTATUS values (0xC0000005 for an access violation), readable only in
      // hex.
      char buf[32];
      if (code >= 65536) {
        std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(code));
      } else {
        std::snprintf(buf, sizeof buf, "%lu", static_cast<unsigned long>(code));
      }
      st.text = std::string("exit status ") + buf;
    }
  }
  std::lock_guard lock(impl_->mu);
  // A tool run ends with its tool: nothing of its tree goes on unwatched.
  if (impl_->job) TerminateJobObject(impl_->job, 1);
  impl_->status = st;
  return st;
}

void process::kill() {
  std::lock_guard lock(impl_->mu);
  impl_->killLocked();
}

std::int64_t process::pid() const {
  std::lock_guard lock(impl_->mu);
  return impl_->pid;
}

void exitNow(int status) {
  static std::mutex once;
  once.lock();  // a second caller waits here until the first has ended the process
  {
    // The jobs' kill-on-close would end the tool trees with us anyway; a tool without a job would
    // not end at all. The desktop window is not ours to end.
    childList& list = children();
    std::lock_guard listLock(list.mu);
    list.ending = true;
    for (process::impl* p : list.live) {
      std::lock_guard lock(p->mu);
      if (p->tool) p->killLocked();
    }
  }
  removeExitFiles();
  // TerminateProcess, not ExitProcess: no DLL detach notifications and no C runtime exit
  // handlers, so nothing of the program's state is touched on the way out.
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  ExitProcess(static_cast<UINT>(status));
}

namespace {

BOOL WINAPI endOnConsoleEvent(DWORD) { exitNow(0); }

}  // namespace

void exitOnEndSignals() { SetConsoleCtrlHandler(endOnConsoleEvent, TRUE); }

void adoptEscapedDescendants() {}

namespace {

// What a reader thread collects from a child's output. Shared with the thread, which may
// outlive the call when a grandchild keeps the pipe open after the child was killed.
struct outputCollector {
  std::mutex mu;
  std::condition_variable changed;
  std::string pending;      // read but not yet handed on
  std::size_t room = 0;     // bytes still taken before the cap
  bool overflowed = false;  // the child wrote more than the cap; the rest is read and dropped
  bool done = false;
  HANDLE pipe = nullptr;

  ~outputCollector() {
    if (pipe) CloseHandle(pipe);
  }

  static void run(const std::shared_ptr<outputCollector>& self) {
    std::vector<char> buf(65536);
    for (;;) {
      DWORD got = 0;
      if (!ReadFile(self->pipe, buf.data(), static_cast<DWORD>(buf.size()), &got, nullptr) ||
          got == 0)
        break;
      std::lock_guard lock(self->mu);
      if (self->overflowed) continue;  // keeps reading, so that no writer blocks on a full pipe
      std::size_t len = got;
      if (len > self->room) {
        len = self->room;
        self->overflowed = true;
      }
      self->room -= len;
      self->pending.append(buf.data(), len);
      self->changed.notify_all();
    }
    std::lock_guard lock(self->mu);
    self->done = true;
    self->changed.notify_all();
  }
};

}  // namespace

collected runCollected(const std::string& exe, const std::vector<std::string>& args,
                       const collectOptions& how) {
  using namespace std::chrono;
  collected c;
  process p;
  if (!startCollected(p, c, exe, args, how.watch, how.pathVar)) return c;
  // A pipe cannot be waited on together with a socket, so a thread reads while this one hands
  // the output on and checks the deadline and the client every 50 ms.
  auto col = std::make_shared<outputCollector>();
  col->pipe = p.impl_->out;
  col->room = how.maxOutput;
  p.impl_->out = nullptr;
  std::thread reader(outputCollector::run, col);
  // A sink that throws leaves no child behind, nor a thread that would end the program.
  const int unwinding = std::uncaught_exceptions();
  const scopeExit abandon([&] {
    if (std::uncaught_exceptions() == unwinding) return;
    p.kill();
    if (reader.joinable()) reader.detach();
    p.wait();
  });

  std::unique_lock lock(col->mu);
  const auto arrived = [&] { return col->done || !col->pending.empty(); };
  // The sink runs on this thread and without the lock, so the reader never waits for it.
  const auto handOn = [&] {
    if (col->pending.empty()) return;
    if (!how.sink) {
      c.output += col->pending;
      col->pending.clear();
      return;
    }
    std::string bytes;
    bytes.swap(col->pending);
    lock.unlock();
    how.sink(bytes);
    lock.lock();
  };
  // Once the output has ended, the child's end is awaited under the same deadline and watch: a
  // tool may close its output and still run on.
  const bool bounded = how.deadline || how.watch;
  for (;;) {
    if (col->done && col->pending.empty()) {
      lock.unlock();
      const bool exited = !bounded || WaitForSingleObject(p.impl_->proc, 50) != WAIT_TIMEOUT;
      lock.lock();
      if (exited) break;
    } else {
      col->changed.wait_for(lock, milliseconds(50), arrived);
    }
    handOn();
    if (col->overflowed) {
      handOn();  // the last bytes under the cap
      c.killed = true;
      break;
    }
    if (how.deadline && steady_clock::now() >= *how.deadline) {
      c.killed = true;
      break;
    }
    if (how.watch) {
      lock.unlock();
      const bool gone = peerClosed(*how.watch);
      lock.lock();
      if (gone) {
        c.killed = true;
        break;
      }
    }
  }
  if (c.killed) {
    lock.unlock();
    p.kill();
    lock.lock();
    // Keep what the child wrote before it died; stop at the end of output, at the cap, or when
    // nothing more arrives for a moment, in case a grandchild still holds the pipe.
    for (;;) {
      handOn();
      if (col->done || col->overflowed) break;
      if (!col->changed.wait_for(lock, milliseconds(200), arrived)) break;
    }
    handOn();
  }
  const bool finished = col->done;
  lock.unlock();
  if (finished) {
    reader.join();
  } else {
    reader.detach();  // ends when the last holder of the pipe does
  }
  c.status = p.wait();
  return c;
}

}  // namespace plat
