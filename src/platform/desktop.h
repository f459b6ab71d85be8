#pragma once
// The desktop: running the window's host program, and telling the user why the program cannot
// start.
#include <string>
#include <vector>

#include "base/error.h"

namespace plat {

// How a run of the desktop window went: it ran (whatever its exit), its host was not found, or
// the host was found but could not be started (`err`).
struct windowRun {
  bool hostFound = true;
  error err;
  bool ran() const { return hostFound && !err; }
};

// Runs the window's host `program` (a full path; empty when it was not found) with `args` and
// waits until it ends. On POSIX the host shares the program's terminal, so that it can draw
// there; on Windows it gets no standard streams. Neither is one of the tools: the program's end
// asks it to end rather than killing it.
windowRun runWindowHost(const std::string& program, const std::vector<std::string>& args);

// Tells the user why the program cannot start, where they see it without any console: on
// Windows a message box titled `caption`, returning once it is closed; elsewhere a line
// "caption: text" on standard error.
void showStartFailure(const std::string& caption, const std::string& text);

}  // namespace plat
