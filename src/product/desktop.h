#pragma once
// The product's place on the desktop: which program shows its window, and the folder dialog.
#include <string>

#include "platform/desktop.h"

namespace product {

// The program that shows the desktop window: "powershell.exe" on Windows, the terminal front end
// "zelvorine-window" elsewhere.
extern const char* const windowHost;

// Whether the desktop window runs from a script file the program writes: on Windows PowerShell
// runs the window script; on Linux the window host is a program of its own and reads none.
bool windowRunsScript();

// Runs the desktop window for `baseURL` (from the window script at `scriptPath` where it runs
// one) and waits until it ends.
plat::windowRun runWindow(const std::string& scriptPath, const std::string& baseURL);

// Whether a folder dialog can be shown here: on Windows always; on Linux when zenity is on the
// search path and a desktop session (DISPLAY or WAYLAND_DISPLAY) is there to show it.
bool folderDialogAvailable();

// Shows the system's folder dialog and returns what it printed (the chosen folder), untrimmed;
// empty after a cancel or when no dialog is available.
std::string pickFolder();

}  // namespace product
