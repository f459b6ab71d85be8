#include "state/status.h"

#include <cstddef>
#include <string>
#include <utility>

#include "base/json.h"
#include "product/locator.h"

void handleStatus(sharedState& st, const http::request&, http::response& res) {
  std::string answer;
  {
    // The snapshot and both lookups happen under one holding of the lock, so no row is ever
    // seen half updated. The log lines are JSON already: they are only joined here. The answer
    // is written after the lock is released, so a client that reads slowly cannot hold up the
    // download worker.
    checkedLock lock(st.stateMu);
    const auto shown = st.logJSON.end() - static_cast<std::ptrdiff_t>(st.logLines.size());
    std::size_t logBytes = 0;
    for (auto it = shown; it != st.logJSON.end(); ++it) logBytes += it->size() + 1;
    json::writer w;
    w.reserve(logBytes + 128 * (st.tracks.size() + 1));
    w.beginObject().key("log");
    if (st.logLines.empty()) {
      w.null();
    } else {
      w.beginArray();
      for (auto it = shown; it != st.logJSON.end(); ++it) w.raw(*it);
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
            .key("title")
            .value(t.Title)
            .key("status")
            .value(t.Status)
            .key("progress")
            .value(t.Progress)
            .endObject();
      w.endArray();
    }
    w.endObject();
    answer = std::move(w).finish();
  }
  res.status = 200;
  res.body = std::move(answer);  // no copy of a log's worth of text
}
