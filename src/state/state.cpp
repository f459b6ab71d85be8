#include "state/state.h"

#include <string_view>
#include <utility>

#include "app/json.h"
#include "app/utf8.h"
#include "tools/locator.h"

namespace {

// Cuts an over-long line at a character boundary, so the cut leaves no partial UTF-8 sequence,
// and marks the cut.
void capLine(std::string& line) {
  static constexpr std::string_view mark = "…";
  if (line.size() <= maxLogLineBytes) return;
  const std::size_t room = maxLogLineBytes - mark.size();
  std::size_t keep = 0;
  for (std::size_t next; (next = keep + utf8::decode(line, keep).size) <= room;) keep = next;
  // A fresh string, so the stored line does not keep the long one's memory.
  std::string cut = line.substr(0, keep);
  cut += mark;
  line = std::move(cut);
}

}  // namespace

void sharedState::logline(std::string line) {
  capLine(line);
  std::lock_guard lock(stateMu);
  logLines.push_back(std::move(line));
  if (logLines.size() > maxLogLines)
    logLines.erase(logLines.begin(), logLines.end() - static_cast<std::ptrdiff_t>(maxLogLines));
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

void handleStatus(sharedState& st, const http::request&, http::response& res) {
  // The snapshot and both lookups happen under one holding of the lock, so no row is ever seen
  // half updated. The answer is written after the lock is released, so a client that reads
  // slowly cannot hold up the download worker.
  std::lock_guard lock(st.stateMu);
  json::writer w;
  w.beginObject().key("log");
  if (st.logLines.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const std::string& line : st.logLines) w.value(line);
    w.endArray();
  }
  w.key("running").value(st.running);
  const bool tools = !tool("yt-dlp").empty() && !tool("ffmpeg").empty();
  w.key("tools").value(tools);
  w.key("tracks");
  if (st.tracks.empty()) {
    w.null();
  } else {
    w.beginArray();
    for (const track& t : st.tracks)
      w.beginObject()
          .key("title").value(t.Title)
          .key("status").value(t.Status)
          .key("progress").value(t.Progress)
          .endObject();
    w.endArray();
  }
  w.endObject();
  res.text(std::move(w).finish());
}
