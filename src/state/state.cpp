#include "state/state.h"

#include "app/json.h"
#include "tools/locator.h"

void sharedState::logline(std::string line) {
  // Encoded before the lock is taken, once per line rather than once per status answer.
  std::string encoded;
  json::appendString(encoded, line);
  std::lock_guard lock(stateMu);
  logLines.push_back(std::move(line));
  if (logLines.size() > maxLogLines)
    logLines.erase(logLines.begin(), logLines.end() - static_cast<std::ptrdiff_t>(maxLogLines));
  logJSON.push_back(std::move(encoded));
  if (logJSON.size() > maxLogLines) logJSON.pop_front();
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
    for (auto it = st.logJSON.end() - static_cast<std::ptrdiff_t>(st.logLines.size());
         it != st.logJSON.end(); ++it)
      w.raw(*it);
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
