#pragma once
#include <string>

// Runs the desktop window for `baseURL` and waits for it. Where the window is a script (Windows),
// the script is written first to a fresh "music-*.ps1" in the temporary folder (UTF-8 byte-order
// mark first) and deleted when the window ends or the program ends; the call returns at once,
// silently, when that file cannot be created.
void runDesktopWindow(const std::string& baseURL);
