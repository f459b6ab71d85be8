#pragma once
// What yt-dlp's output tells about the row being downloaded: status and progress, speed and
// remaining time, a wait the site asked for, and a short Turkish reason for a failure. Every
// pattern the program knows of the tool's output is in output.cpp, so the front ends need none.
#include <optional>
#include <string>
#include <string_view>

#include "state/state.h"

// What one line of output (as read, up to "\n") does to its row, worked out without the row, so
// that the worker reads it before it takes the lock. The tool redraws its progress with "\r" and
// puts one before the retry message of an error, so the line is taken apart at each "\r" and
// the pieces count in order; an "ERROR:" piece takes the rest of the line as its text.
struct outputEffect {
  std::string_view progress;     // the newest progress token; empty for none
  const char* status = nullptr;  // the newest status word set; nullptr for none
  bool report = false;  // the line reports on the download: speed, eta and wait below replace
                        // the row's (absent ones clear them)
  std::optional<double> speed, eta, wait;
  bool skipped = false;  // the item is already downloaded or in the archive
  std::string failure;   // the reason of an "ERROR:" piece; empty for none
};
// The effect refers to `line`, which must outlive it.
outputEffect readOutput(std::string_view line);
void applyOutput(track& row, const outputEffect& effect);

// The two steps at once.
inline void followOutput(track& row, std::string_view line) { applyOutput(row, readOutput(line)); }

// The short reason for yt-dlp's "ERROR:" text; "Nedeni belirsiz" when no pattern knows it.
std::string failureReason(std::string_view errorText);

// The reason of a row whose tool could not be started at all.
inline constexpr const char* notStartedReason = "Başlatılamadı";
inline constexpr const char* unknownReason = "Nedeni belirsiz";

// What a "[download]" progress piece says: bytes per second and seconds left, each absent when
// the piece does not tell it (an unknown speed, a finished download).
struct progressReport {
  std::optional<double> speed;
  std::optional<double> eta;
};
progressReport parseProgress(std::string_view piece);

// The seconds of "[download] Sleeping N seconds ...", absent for any other piece.
std::optional<double> parseWait(std::string_view piece);
