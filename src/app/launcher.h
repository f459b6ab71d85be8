#pragma once
#include <string>

#include "base/error.h"

// Runs the desktop window for `baseURL` and waits for it. Where the window is a script (Windows),
// the script is written first to a fresh "music-*.ps1" in the temporary folder (UTF-8 byte-order
// mark first) and deleted when the window ends or the program ends. When the window could not be
// shown at all (no temporary file, no window host, a host that does not start), returns at once
// with the reason in words for the user.
error runDesktopWindow(const std::string& baseURL);
