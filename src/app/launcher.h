#pragma once
#include <string>

// Writes the window script to a fresh "music-*.ps1" in the temporary folder (UTF-8 byte-order
// mark first), runs the desktop window for `baseURL` and waits for it, then deletes the file.
// Returns at once, silently, when the file cannot be created.
void runDesktopWindow(const std::string& baseURL);
