/*
 * Builds the queue answer from a copy of the shared rows. countRows puts each row into exactly one
 * bucket, and summaryLine turns those counts into a one-line Turkish summary. handleQueue writes
 * the counts, each row's timing and failure, and the summary as JSON. The counts and the rows come
 * from the same copy taken under stateMu, so they agree.
 */
#include "queue/centre.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>

#include "base/json.h"
#include "queue/output.h"
#include "queue/worker.h"

queueCounts countRows(const std::vector<track>& tracks) {
  queueCounts c;
  c.total = static_cast<int>(tracks.size());
  for (const track& t : tracks) {
    const std::string& s = t.Status;
    // Archived, or done but marked skipped, is tested before done, so an item found already
    // downloaded never counts as done. Any status not listed here, such as waiting or downloading,
    // counts as pending.
    if (s == rowStatus::archived || (s == rowStatus::done && t.Detail.Skipped))
      ++c.skipped;
    else if (s == rowStatus::done)
      ++c.done;
    else if (s == rowStatus::failed)
      ++c.failed;
    else if (s == rowStatus::stopped)
      ++c.stopped;
    else if (s == rowStatus::cancelled)
      ++c.cancelled;
    else
      ++c.pending;
  }
  return c;
}

std::string summaryLine(const queueCounts& c) {
  if (c.total == 0) return "";
  std::string out = std::to_string(c.done) + "/" + std::to_string(c.total) + " tamamlandı";
  const auto add = [&](int n, const char* what) {
    if (n > 0) out += " · " + std::to_string(n) + " " + what;
  };
  add(c.failed, "hata");
  add(c.skipped, "atlandı");
  add(c.stopped, "durduruldu");
  add(c.cancelled, "iptal edildi");
  return out;
}

namespace {

// A missing speed, time or wait is written as JSON null rather than as a number.
void number(json::writer& w, const std::optional<double>& v) {
  if (v)
    w.value(*v);
  else
    w.null();
}

}  // namespace

void handleQueue(sharedState& st, const http::request&, http::response& res) {
  std::vector<track> rows;
  {
    // A copy under the lock, so every row and the counts come from one moment; the encoding
    // happens without it.
    checkedLock lock(st.stateMu);
    rows = st.tracks;
  }
  const queueCounts c = countRows(rows);
  json::writer w;
  w.reserve(160 + 64 * rows.size());
  // Keys in sorted order, as every answer of the service writes them.
  w.beginObject().key("counts").beginObject();
  const std::pair<const char*, int> counts[] = {{"cancelled", c.cancelled}, {"done", c.done},
                                                {"failed", c.failed},       {"pending", c.pending},
                                                {"skipped", c.skipped},     {"stopped", c.stopped},
                                                {"total", c.total}};
  for (const auto& [name, n] : counts) w.key(name).value(static_cast<std::int64_t>(n));
  w.endObject().key("rows").beginArray();
  for (const track& t : rows) {
    const bool failed = t.Status == rowStatus::failed;
    w.beginObject().key("eta");
    number(w, t.Detail.Eta);
    // Only a failed row carries a reason, with unknownReason when its failure text is empty; every
    // other row gets an empty string.
    w.key("reason").value(!failed                    ? ""
                          : t.Detail.Failure.empty() ? unknownReason
                                                     : t.Detail.Failure.c_str());
    // Uses the same test as countRows, so each row's flag agrees with the skipped count.
    w.key("skipped").value(t.Status == rowStatus::archived ||
                           (t.Status == rowStatus::done && t.Detail.Skipped));
    w.key("speed");
    number(w, t.Detail.Speed);
    w.key("wait");
    number(w, t.Detail.Wait);
    w.endObject();
  }
  w.endArray().key("summary").value(summaryLine(c)).endObject();
  res.status = 200;
  res.body = std::move(w).finish();
}
