#pragma once
// State shared by every request and background worker, guarded by the one lock `stateMu`.
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/locks.h"
#include "platform/process.h"

// What the download centre shows of a row beyond its status and progress. The worker keeps it
// from the row's own run; the queue route reads it. None of it is part of the status answer.
struct rowDetail {
  std::optional<double> Speed;  // bytes per second, from the newest progress line
  std::optional<double> Eta;    // seconds left, from the same line
  std::optional<double> Wait;   // seconds of a wait the site asked for, while it lasts
  std::string Failure;   // why the run failed: the reason of its newest "ERROR:" text, or of its
                         // failed start; shown only once the row has failed
  bool Skipped = false;  // the tool found the item already downloaded or in the archive
};

// One queue row.
struct track {
  std::string Title;
  std::string Status;
  std::string Progress;
  rowDetail Detail{};
};

inline constexpr std::size_t maxLogLines = 600;
// A longer line is stored cut short, with "…" at its end: a status answer must stay small enough
// to poll every second, and the stop route must not wait long behind one.
inline constexpr std::size_t maxLogLineBytes = 16 << 10;

// Emptied lists are reported as null, like lists that never held anything; an empty list
// stands for both.
struct sharedState {
  checkedMutex stateMu;
  bool running GUARDED_BY(stateMu) = false;
  bool stopRequested GUARDED_BY(stateMu) = false;
  std::shared_ptr<plat::process> activeCmd GUARDED_BY(stateMu);
  // A deque: dropping the oldest line must cost nothing.
  std::deque<std::string> logLines GUARDED_BY(stateMu);
  // The JSON form of the newest lines ever logged (at most 600), encoded once by logline so that
  // the status route only joins them. Routes that empty the log clear logLines alone: the lines
  // shown are always the newest logLines.size() of these.
  std::deque<std::string> logJSON GUARDED_BY(stateMu);
  std::vector<track> tracks GUARDED_BY(stateMu);

  // Appends one line to the activity log, keeping the newest 600, each at most 16 KiB. Takes
  // `stateMu` itself, so it must not be called while the lock is held.
  void logline(std::string_view line) EXCLUDES(stateMu);

  // The same in two steps, for a caller that has more to change under the same lock: the line
  // is cut and encoded without the lock, then added while the caller holds it.
  struct logEntry {
    std::string text, json;
  };
  static logEntry prepareLine(std::string_view line);
  void addLineLocked(logEntry entry) REQUIRES(stateMu);

  // Runs `work`, the download worker or the provisioning run that `running` admitted, on a
  // thread the state owns. Call without the lock. An error when no thread could be made.
  template <class F>
  error startRun(F work) {
    try {
      adoptRun(std::thread(std::move(work)));
    } catch (const std::exception& e) {
      return error::of(e.what());
    }
    return error::none();
  }

  sharedState() = default;
  // Stops a running batch as the stop route would and waits for the run's thread, so no run
  // ever outlives the state it reports to.
  ~sharedState();

 private:
  void adoptRun(std::thread t);
  std::thread run_;
};
