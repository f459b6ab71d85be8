#pragma once
// The one narrow interface to the operating system. Everything outside src/platform/ is portable
// C++; each facility has one implementation per platform (-posix.cpp, -win32.cpp).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace plat {

// ---- environment and well-known places -------------------------------------------------------

// The value of an environment variable; nullopt when it is unset.
std::optional<std::string> env(const char* name);

// The per-user local application-data folder (Windows: %LocalAppData%; Linux: $XDG_DATA_HOME,
// else $HOME/.local/share). Empty when unavailable.
std::string localAppData();

// Full path of the running program's executable; empty when unavailable.
std::string selfPath();

// The system's folder for temporary files.
std::string tempDir();

// Fills the buffer from the operating system's cryptographically secure source.
bool randomBytes(void* buf, std::size_t len);

// Ends the process at once with the given status, running no destructors or exit handlers.
// What the program started goes first: every running tool tree is killed, and on Linux the window
// host is asked to end (SIGTERM) and given a moment to put its terminal back in order. From the
// first call on no child can be started any more; a second caller waits for the first to end
// the process.
[[noreturn]] void exitNow(int status);

// From now on SIGTERM, SIGHUP and SIGINT end the program through exitNow(0), so that no tool tree
// outlives it (its children sit in process groups of their own, out of reach of the terminal's
// signals). Call before the first thread starts: the signals are taken by a thread of their own.
// Nothing to do on Windows, where a tool tree's job object ends with the program.
void exitOnEndSignals();

// ---- files and folders -------------------------------------------------------------------------

// Any entry at the path, a folder included; links are followed.
bool exists(const std::string& path);

// Looks a bare program name up on the search path (PATH, and PATHEXT on Windows). Only absolute
// directories are searched, never the working directory; folders do not count. Empty when absent.
std::string searchPath(const std::string& name);

// Creates the folder and every missing parent (mode 0755 where modes exist). An existing folder
// is success. The error reads "mkdir <folder>: <reason>" naming the folder that failed.
error makeDirs(const std::string& path);

// A file opened for writing. Closing is implicit; close() reports its error, which callers ignore.
class file {
 public:
  file() = default;
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;
  ~file();

  // Creates or truncates the file (mode 0666 where modes exist).
  static result<file> create(const std::string& path);
  // Creates a new file in `dir` named prefix + random text + suffix.
  static result<file> createTemp(const std::string& dir, const std::string& prefix,
                                 const std::string& suffix);

  error write(const void* data, std::size_t len);
  error close();
  bool isOpen() const { return handle_ != invalid; }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t handle_ = invalid;
  std::string path_;
};

// Reads the whole file, handing its bytes to `sink` piece by piece, in order. The error reads
// "open <path>: <reason>" or "read <path>: <reason>"; a folder is not a file that can be read.
error readFile(const std::string& path, const std::function<void(const char*, std::size_t)>& sink);

error renameOver(const std::string& from, const std::string& to);
error removeFile(const std::string& path);
// Sets the owner/group/other execute bits where the platform has them.
error makeExecutable(const std::string& path);

// ---- child processes ---------------------------------------------------------------------------

// How a child's standard output and error are connected. Standard input is always the null
// device, except with `terminal`, where the child shares all three of ours.
enum class stdio {
  none,      // output and error to the null device
  stdoutPipe,  // output on a pipe read by us, error to the null device
  mergedPipe,  // output and error on one pipe, interleaved in the order written
  terminal,  // inherit our own standard input, output and error
};

// How a child relates to what it starts.
enum class tree {
  // A tool run: the child and everything it starts form one tree that kill() ends as a whole
  // (POSIX: a process group of its own; Windows: a job object of its own, killed when the
  // program ends). Whatever of the tree still runs when the child itself has ended is killed
  // when the child is waited for: a tool run ends with its tool.
  own,
  // The window host: it stays in our process group (it shares our terminal) and outside any
  // job, so that only exitNow() ends it, and on Windows not even that.
  shared,
};

struct exitStatus {
  bool failed = false;  // a non-zero exit code, a signal, or a failed wait
  int code = 0;         // exit code when the child exited normally
  std::string text;     // "exit status N" / "signal: killed" / "wait: <reason>" when failed
};

struct collected;

// One child process. Safe to kill() from another thread while another one reads or waits.
// Destroying the object while the child may still run kills the child's tree and reaps it.
class process {
 public:
  process();
  ~process();
  process(const process&) = delete;
  process& operator=(const process&) = delete;

  // Starts `exe` with `args` (not including argv[0]) directly, without a shell, with a hidden
  // console window and our own environment; a non-empty `pathVar` is the child's PATH in place
  // of ours. On failure nothing runs and the pipe (if any) is closed.
  error start(const std::string& exe, const std::vector<std::string>& args, stdio mode,
              tree kind = tree::own, const std::string& pathVar = {});
  bool started() const;
  // Whether kill() ends the child's whole tree. False for a shared child, and on Windows for a
  // tool that could not be put into a job object of its own: then kill() ends that one process.
  bool killsTree() const;

  // Reads from the output pipe: bytes read, 0 at the end of output, -1 on a read error.
  long read(char* buf, std::size_t len);
  // Closes our end of the output pipe.
  void closeOutput();

  // Waits for the child to end and reaps it. Only one thread may wait; a later call answers the
  // same status again. A wait the system refuses is a failure with its reason, never success.
  exitStatus wait();

  // Forced termination of the child's tree (see killsTree): SIGKILL to its process group on
  // POSIX; on Windows the job is terminated with exit code 1, so the child ends with "exit
  // status 1". No effect when it was never started or has been reaped; failures are ignored.
  void kill();

  // Platform process id, for tests and diagnostics; 0 when not started.
  std::int64_t pid() const;

  struct impl;

 private:
  friend collected runCollected(const std::string&, const std::vector<std::string>&,
                                std::optional<std::chrono::steady_clock::time_point>,
                                std::optional<std::intptr_t>,
                                const std::function<void(std::string_view)>&, std::size_t,
                                const std::string&);
  std::unique_ptr<impl> impl_;
};

// A native socket handle, passed down so that long-running work can watch its client.
using socketHandle = std::intptr_t;

// Whether the peer of a connected socket has closed its side. Never blocks.
bool peerClosed(socketHandle sock);

// Waits until the socket has something to read (data, the end of the stream or a fault) or
// `timeout` passes; false only when the time ran out.
bool waitReadable(socketHandle sock, std::chrono::milliseconds timeout);

struct collected {
  std::string output;    // everything the child wrote to standard output (without an outputSink)
  bool startFailed = false;
  bool killed = false;   // the deadline passed, the watched client left or the output passed its cap
  exitStatus status;
};

// Receives a child's output as it arrives, in pieces cut anywhere.
using outputSink = std::function<void(std::string_view)>;

// Runs `exe` with `args`, standard error to the null device, collecting standard output until
// the child ends. The child is killed when `deadline` passes or when the peer of `watch` (if
// given) closes its connection; what it wrote until then is returned all the same. With `sink`,
// the output goes to it, on the calling thread, as it arrives, instead of into `output`. At most
// `maxOutput` bytes are taken: a child that writes more is killed, and the rest is dropped.
// `pathVar` is as for process::start.
collected runCollected(const std::string& exe, const std::vector<std::string>& args,
                       std::optional<std::chrono::steady_clock::time_point> deadline,
                       std::optional<socketHandle> watch, const outputSink& sink = {},
                       std::size_t maxOutput = SIZE_MAX, const std::string& pathVar = {});

// ---- desktop integration -----------------------------------------------------------------------

// Runs the desktop window for `baseURL` from the window script at `scriptPath` and waits until it
// ends. Failures are ignored.
void runWindow(const std::string& scriptPath, const std::string& baseURL);

// Shows the system's folder dialog and returns what it printed (the chosen folder), untrimmed;
// empty after a cancel or when no dialog is available.
std::string pickFolder();

// The terminal of the Linux window host (POSIX only; the Windows build has no such host).
// Whether standard input is a terminal.
bool stdinIsTerminal();
// From now on SIGINT, SIGTERM and SIGHUP only set a flag, read by endSignalled(); a blocking
// read or wait they interrupt returns early instead of being resumed.
void catchEndSignals();
bool endSignalled();
// Whether another process group (a shell) holds the terminal as its foreground: our reads and
// drawing would then land in the middle of someone else's work.
bool terminalInBackground();
// Blocks until standard input ends or SIGINT, SIGTERM or SIGHUP arrives (true), or until `limit`
// has passed (false).
bool waitForEndOfInput(std::chrono::milliseconds limit);

// ---- network and digests -----------------------------------------------------------------------

// Receives a streamed HTTPS answer: the status code first, then the body in pieces. Returning
// false from either stops the transfer.
struct httpsSink {
  virtual ~httpsSink() = default;
  virtual bool status(int code) = 0;
  virtual bool data(const char* bytes, std::size_t len) = 0;
};

// GET over HTTPS, following at most 10 redirects, verifying the server against the system's
// trusted roots (or, for tests only, the certificate authorities in `caFile`). An error means the
// request or the transfer failed; a transfer stopped by the sink is not an error of its own.
error httpsGet(const std::string& url, httpsSink& sink, const std::string& caFile = "");

class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;
  void update(const void* data, std::size_t len);
  // Lowercase hexadecimal digest of everything added.
  std::string hex();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

}  // namespace plat
