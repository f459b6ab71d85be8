#pragma once
#include <string>

#include "base/error.h"

// Writes the window script to a fresh "music-*.ps1" in the temporary folder (UTF-8 byte-order
// mark first), runs the desktop window for `baseURL` and waits for it, then deletes the file.
// When the window could not be shown at all (no temporary file, no window host, a host that does
// not start), returns at once with the reason in words for the user.
error runDesktopWindow(const std::string& baseURL);
