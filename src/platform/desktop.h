#pragma once
// The desktop: the window host and the system's folder dialog.
#include <string>

namespace plat {

// Whether the desktop window runs from a script file the program writes: on Windows PowerShell
// runs the window script; on Linux the window host is a program of its own and reads none.
bool windowRunsScript();

// Runs the desktop window for `baseURL` (from the window script at `scriptPath` where it runs
// one) and waits until it ends. Failures are ignored.
void runWindow(const std::string& scriptPath, const std::string& baseURL);

// Shows the system's folder dialog and returns what it printed (the chosen folder), untrimmed;
// empty after a cancel or when no dialog is available.
std::string pickFolder();

}  // namespace plat
