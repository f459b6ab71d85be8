#pragma once
// Tool provisioning: fetches yt-dlp, FFmpeg and the Deno runtime into the per-user tools folder
// when the locator finds them nowhere, and fetches again those it placed itself once the build
// names a newer release.
#include <optional>
#include <string>

#include "app/http/http.h"
#include "state/state.h"
#include "tools/endpoints.h"

// Where a run fetches from. The defaults are the build's own; tests point them at a local server.
struct setupConfig {
  endpoint ytdlp = ytdlpEndpoint;
  // The archive that holds FFmpeg; none where the system's package manager provides it.
  std::optional<endpoint> ffmpeg = ffmpegEndpoint;
  // The archive that holds the JavaScript runtime yt-dlp needs for YouTube.
  endpoint deno = denoEndpoint;
  // Certificate authorities that replace the system's trusted roots; tests only.
  std::string caFile;
};

// One provisioning run. Reports only through the activity log and clears `running` at its end,
// whichever way it ends.
void setup(sharedState& st, const setupConfig& cfg = {});

// The setup route: on POST, unless a run or a batch is active, empties the log, sets `running`
// and starts `setup` on a thread of its own. Always answers an empty 200 at once.
void handleSetup(sharedState& st, const http::request& req, http::response& res,
                 const setupConfig& cfg = {});
