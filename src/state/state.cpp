#include "state/state.h"

#include <string_view>
#include <utility>

#include "base/json.h"

namespace {

// A line whose JSON form would pass the cap is cut at a character boundary and marked. The cap
// counts the escaped form: a line of invalid bytes or control characters grows up to six-fold
// when encoded, and it is the status answer that must stay small.
void capLine(std::string& line, std::string& encoded) {
  static constexpr std::string_view mark = "…";
  if (encoded.size() <= maxLogLineBytes + 2) return;  // the quotes do not count
  // A fresh string, so the stored line does not keep the long one's memory.
  std::string cut = line.substr(0, json::fittingPrefix(line, maxLogLineBytes - mark.size()));
  cut += mark;
  line = std::move(cut);
  encoded.clear();
  json::appendString(encoded, line);
}

}  // namespace

sharedState::logEntry sharedState::prepareLine(std::string line) {
  // Encoded before the lock is taken, once per line rather than once per status answer.
  std::string encoded;
  json::appendString(encoded, line);
  capLine(line, encoded);
  return {std::move(line), std::move(encoded)};
}

void sharedState::addLineLocked(logEntry entry) {
  logLines.push_back(std::move(entry.text));
  if (logLines.size() > maxLogLines) logLines.pop_front();
  logJSON.push_back(std::move(entry.json));
  if (logJSON.size() > maxLogLines) logJSON.pop_front();
}

void sharedState::logline(std::string line) {
  logEntry entry = prepareLine(std::move(line));
  std::lock_guard lock(stateMu);
  addLineLocked(std::move(entry));
}

sharedState::~sharedState() {
  {
    std::lock_guard lock(stateMu);
    stopRequested = true;
    if (activeCmd && activeCmd->started()) activeCmd->kill();
  }
  if (run_.joinable()) run_.join();
}

void sharedState::adoptRun(std::thread t) {
  std::thread previous;
  {
    std::lock_guard lock(stateMu);
    previous = std::exchange(run_, std::move(t));
  }
  // The run before has cleared `running` (or the new one could not have been admitted) and has
  // nothing left to do but return.
  if (previous.joinable()) previous.join();
}
