#pragma once
// State shared by every request and background worker, guarded by the one lock `stateMu`.
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/http.h"
#include "platform/platform.h"

// One queue row.
struct track {
  std::string Title;
  std::string Status;
  std::string Progress;
};

inline constexpr std::size_t maxLogLines = 600;

// Emptied lists are reported as null, like lists that never held anything; an empty list
// stands for both.
struct sharedState {
  std::mutex stateMu;
  bool running = false;
  bool stopRequested = false;
  std::shared_ptr<plat::process> activeCmd;
  std::deque<std::string> logLines;  // a deque: dropping the oldest line must cost nothing
  // The JSON form of the newest lines ever logged (at most 600), encoded once by logline so that
  // the status route only joins them. Routes that empty the log clear logLines alone: the lines
  // shown are always the newest logLines.size() of these.
  std::deque<std::string> logJSON;
  std::vector<track> tracks;

  // Appends one line to the activity log, keeping the newest 600. Takes `stateMu` itself, so it
  // must not be called while the lock is held.
  void logline(std::string line);
};

// The status route: the shared state and whether both tools can be found, as JSON.
void handleStatus(sharedState& st, const http::request& req, http::response& res);
