#pragma once
// The desktop: the window host and the system's folder dialog.
#include <string>

#include "base/error.h"

namespace plat {

// The program that shows the desktop window: "powershell.exe" on Windows, the terminal front end
// "zelvorine-window" elsewhere.
extern const char* const windowHost;

// How a run of the desktop window went: it ran (whatever its exit), its host was not found, or
// the host was found but could not be started (`err`).
struct windowRun {
  bool hostFound = true;
  error err;
  bool ran() const { return hostFound && !err; }
};

// Whether the desktop window runs from a script file the program writes: on Windows PowerShell
// runs the window script; on Linux the window host is a program of its own and reads none.
bool windowRunsScript();

// Runs the desktop window for `baseURL` (from the window script at `scriptPath` where it runs
// one) and waits until it ends.
windowRun runWindow(const std::string& scriptPath, const std::string& baseURL);

// Whether a folder dialog can be shown here: on Windows always; on Linux when zenity is on the
// search path and a desktop session (DISPLAY or WAYLAND_DISPLAY) is there to show it.
bool folderDialogAvailable();

// Shows the system's folder dialog and returns what it printed (the chosen folder), untrimmed;
// empty after a cancel or when no dialog is available.
std::string pickFolder();

// Tells the user why the program cannot start, where they see it without any console: on
// Windows a message box titled `caption`, returning once it is closed; elsewhere a line
// "caption: text" on standard error.
void showStartFailure(const std::string& caption, const std::string& text);

}  // namespace plat
