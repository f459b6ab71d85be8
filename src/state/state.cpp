#include "state/state.h"

#include <string_view>
#include <utility>

#include "base/json.h"

sharedState::logEntry sharedState::prepareLine(std::string_view line) {
  // A line whose JSON form would pass the cap is cut at a character boundary and marked. The cap
  // counts the escaped form: a line of invalid bytes or control characters grows up to six-fold
  // when encoded, and it is the status answer that must stay small. Only the part that is kept
  // is read, so a long line costs no more than a short one.
  static constexpr std::string_view mark = "…";
  logEntry entry;
  if (line.size() <= maxLogLineBytes / 6 ||
      json::fittingPrefix(line, maxLogLineBytes) == line.size()) {
    entry.text = line;
  } else {
    entry.text = line.substr(0, json::fittingPrefix(line, maxLogLineBytes - mark.size()));
    entry.text += mark;
  }
  // Encoded before the lock is taken, once per line rather than once per status answer.
  json::appendString(entry.json, entry.text);
  return entry;
}

void sharedState::addLineLocked(logEntry entry) {
  logLines.push_back(std::move(entry.text));
  if (logLines.size() > maxLogLines) logLines.pop_front();
  logJSON.push_back(std::move(entry.json));
  if (logJSON.size() > maxLogLines) logJSON.pop_front();
}

void sharedState::logline(std::string_view line) {
  logEntry entry = prepareLine(line);
  checkedLock lock(stateMu);
  addLineLocked(std::move(entry));
}

sharedState::~sharedState() {
  {
    checkedLock lock(stateMu);
    stopRequested = true;
    if (activeCmd && activeCmd->started()) activeCmd->kill();
  }
  if (run_.joinable()) run_.join();
}

void sharedState::adoptRun(std::thread t) {
  std::thread previous;
  {
    checkedLock lock(stateMu);
    previous = std::exchange(run_, std::move(t));
  }
  // The run before has cleared `running` (or the new one could not have been admitted) and has
  // nothing left to do but return.
  if (previous.joinable()) previous.join();
}
