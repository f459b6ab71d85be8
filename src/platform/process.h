#pragma once
// Child processes: starting, reading, waiting and killing them as trees, a whole run collected at
// once, and the end of the program, which takes its children along.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/socket.h"

namespace plat {

// How a child's standard output and error are connected. Standard input is always the null
// device, except with `terminal`, where the child shares all three of ours.
enum class stdio {
  none,        // output and error to the null device
  stdoutPipe,  // output on a pipe read by us, error to the null device
  mergedPipe,  // output and error on one pipe, interleaved in the order written
  terminal,    // inherit our own standard input, output and error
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
struct collectOptions;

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
                                const collectOptions&);
  std::unique_ptr<impl> impl_;
};

struct collected {
  std::string output;  // everything the child wrote to standard output (without an outputSink)
  bool startFailed = false;
  bool killed = false;  // the deadline passed, the watched client left or the output passed its cap
  exitStatus status;
};

// Receives a child's output as it arrives, in pieces cut anywhere.
using outputSink = std::function<void(std::string_view)>;

// How runCollected runs its child; every part may be left out. A child that is killed has its
// output until then returned all the same.
struct collectOptions {
  // The child is killed when this passes.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // The child is killed when the peer of this connection closes it.
  std::optional<socketHandle> watch;
  // The output goes here, on the calling thread, as it arrives, instead of into `output`.
  outputSink sink;
  // At most this many bytes are taken: a child that writes more is killed, the rest dropped.
  std::size_t maxOutput = SIZE_MAX;
  // The child's PATH, as for process::start.
  std::string pathVar;
};

// Runs `exe` with `args`, standard error to the null device, collecting standard output until
// the child ends.
collected runCollected(const std::string& exe, const std::vector<std::string>& args,
                       const collectOptions& how = {});

// Ends the process at once with the given status, running no destructors or exit handlers.
// The files of removeAtExit() are removed, and what the program started goes first: every running
// tool tree is killed, and on Linux the window host is asked to end (SIGTERM) and given a moment to
// put its terminal back in order. From the first call on no child can be started any more; a second
// caller waits for the first to end the process.
[[noreturn]] void exitNow(int status);

// Linux: from now on the program is a child subreaper, so that a tool's descendant that leaves
// the tool's process group (setsid, a double fork) is re-parented to the program rather than to
// init, and stays within reach. What a tool run leaves behind this way is ended when its tool
// ends (left for the end of the last tool when others run meanwhile, as it cannot tell which
// tool it came from), and always when the program ends; a reader never waits for its output.
// Nothing to do on Windows, where a tool's job object holds every descendant.
void adoptEscapedDescendants();

// Files that exitNow() removes before the program ends, for a file that must not outlive the
// program however it ends (the window script). keepAtExit() takes a path off the list again.
void removeAtExit(const std::string& path);
void keepAtExit(const std::string& path);

// From now on SIGTERM, SIGHUP and SIGINT end the program through exitNow(0), so that no tool tree
// outlives it (its children sit in process groups of their own, out of reach of the terminal's
// signals). Call before the first thread starts: the signals are taken by a thread of their own.
// On Windows, where a tool tree's job object ends with the program, the console's Ctrl+C, close,
// log-off and shut-down events take the same way, so that the files of removeAtExit() go too.
void exitOnEndSignals();

}  // namespace plat
