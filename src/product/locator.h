#pragma once
// Where the external tools are. Every call looks again, so a tool placed, replaced or removed
// while the program runs is seen at the next call; nothing is cached or created.
#include <string>

// The per-user tools folder that provisioning fills; empty when the per-user data folder is
// unavailable.
std::string toolsDir();

// Path of the executable of "yt-dlp" or "ffmpeg", or "" when it is nowhere: the tools folder
// first, then the program's own folder, then the search path.
std::string tool(const std::string& name);

// The PATH of every yt-dlp we start: the tools folder, then the program's own folder, then our
// own PATH. yt-dlp finds its JavaScript runtime on PATH (on Linux only there), so the runtime we
// placed comes first wherever yt-dlp itself was found.
std::string toolSearchPath();
