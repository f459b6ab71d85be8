#pragma once
// Tool provisioning: fetches yt-dlp, FFmpeg and the Deno runtime into the per-user tools folder
// when the locator finds them nowhere; keeps the yt-dlp it placed at the newest signed release;
// and fetches again the FFmpeg and runtime it placed once the build names a newer release.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "http/http.h"
#include "state/state.h"
#include "tools/endpoints.h"
#include "tools/fileops.h"
#include "tools/openpgp.h"
#include "tools/release-key.h"

// Where a run fetches from, and what it trusts. The defaults are the build's own; tests point
// them at a local server, their own signing key and their own clock.
struct setupConfig {
  ytdlpRelease ytdlp = ytdlpReleases;
  // The key that must have signed a release's list of digests.
  pgpKey releaseKey = ::releaseKey();
  // The archive that holds FFmpeg; none where the system's package manager provides it.
  std::optional<endpoint> ffmpeg = ffmpegEndpoint;
  // The archive that holds the JavaScript runtime yt-dlp needs for YouTube.
  endpoint deno = denoEndpoint;
  // Certificate authorities that replace the system's trusted roots; tests only.
  std::string caFile;
  std::function<std::chrono::system_clock::time_point()> now = std::chrono::system_clock::now;
  // How often the newest yt-dlp release is looked for, at most.
  std::chrono::hours checkEvery{24};
  // How long a new yt-dlp may take to answer --version before it is refused.
  std::chrono::seconds canaryLimit{30};
  // A transfer this long below 1 KiB/s has stalled.
  int stallSeconds = 60;
  fileOps* files = &realFiles();
};

// One provisioning run. Reports only through the activity log and clears `running` at its end,
// whichever way it ends; a stop ends the transfer under way and the run with it.
void setup(sharedState& st, const setupConfig& cfg = {});

// The setup route: on POST, unless a run or a batch is active, empties the log, sets `running`
// and starts `setup` on a thread of its own. Always answers an empty 200 at once.
void handleSetup(sharedState& st, const http::request& req, http::response& res,
                 const setupConfig& cfg = {});
