#pragma once
// The desktop: the window host and the system's folder dialog.
#include <string>

namespace plat {

// Runs the desktop window for `baseURL` from the window script at `scriptPath` and waits until it
// ends. Failures are ignored.
void runWindow(const std::string& scriptPath, const std::string& baseURL);

// Whether a folder dialog can be shown here: on Windows always; on Linux when zenity is on the
// search path and a desktop session (DISPLAY or WAYLAND_DISPLAY) is there to show it.
bool folderDialogAvailable();

// Shows the system's folder dialog and returns what it printed (the chosen folder), untrimmed;
// empty after a cancel or when no dialog is available.
std::string pickFolder();

}  // namespace plat
