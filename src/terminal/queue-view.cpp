/*
 * Turns the service's queue answer into what the download centre shows beside the track list.
 * parseQueue reads the JSON body into one queueRowInfo per row, and unreadable rows become empty
 * placeholders so that positions still match the status answer's tracks. viewQueue pairs the two
 * lists by position. It marks the first track in progress as active and takes the summary,
 * reasons, skipped marks and the speed line from the queue only when the row counts agree.
 * speedText and activityText format the active row's rate and remaining time, or the wait the site
 * asked for.
 */
#include "terminal/queue-view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <nlohmann/json.hpp>

#include "product/vocabulary.h"

namespace term {

using json = nlohmann::json;

bool inProgress(const std::string& status) {
  // An archived row counts as in progress, along with downloading and converting ones.
  return status == rowStatus::downloading || status == rowStatus::archived ||
         status == rowStatus::converting;
}

namespace {

std::string textMember(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<double> numberMember(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  // Negative, infinite or NaN numbers read as absent, like missing ones, so the formatters below
  // never see them.
  return std::isfinite(v) && v >= 0 ? std::optional<double>(v) : std::nullopt;
}

}  // namespace

std::optional<queueAnswer> parseQueue(std::string_view body) {
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  queueAnswer q;
  q.summary = textMember(doc, "summary");
  if (auto it = doc.find("rows"); it != doc.end() && it->is_array()) {
    for (const auto& r : *it) {
      // Rows stay aligned with the tracks, so one that cannot be read still takes its place.
      if (!r.is_object()) {
        q.rows.emplace_back();
        continue;
      }
      const auto skipped = r.find("skipped");
      q.rows.push_back({numberMember(r, "speed"), numberMember(r, "eta"), numberMember(r, "wait"),
                        textMember(r, "reason"),
                        skipped != r.end() && skipped->is_boolean() && skipped->get<bool>()});
    }
  }
  return q;
}

std::string speedText(double bytesPerSecond) {
  static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = bytesPerSecond;
  std::size_t u = 0;
  // Units step by 1024 up to TiB, beyond which the number simply grows; for example, 1536 gives
  // "1.50 KiB/s".
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f %s/s", v, units[u]);
  return buf;
}

std::string activityText(const queueRowInfo& row) {
  // A wait requested by the site replaces the speed and remaining time. It is capped at 1e9 and
  // rounded up to whole seconds, so 2.1 shows as "3 sn".
  if (row.wait) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0f", std::ceil(std::min(*row.wait, 1e9)));
    return std::string("Site isteğiyle bekleniyor: ") + buf + " sn";
  }
  std::string out;
  if (row.speed) out = speedText(*row.speed);
  // Speed and remaining time are joined with " · " when both are present. With neither, the result
  // is empty and carries no prefix.
  if (row.eta) out += (out.empty() ? "" : " · ") + std::string("kalan ") + formatDuration(*row.eta);
  return out.empty() ? out : "İndiriliyor: " + out;
}

queueView viewQueue(const std::vector<trackRow>& tracks, const queueAnswer& queue) {
  queueView v;
  // reasons and skipped always match the track count, even when the queue answer is ignored or
  // there are no tracks.
  v.reasons.resize(tracks.size());
  v.skipped.resize(tracks.size());
  if (tracks.empty()) return v;
  for (int i = 0; i < static_cast<int>(tracks.size()); ++i)
    if (inProgress(tracks[i].status)) {
      v.active = i;
      break;
    }
  for (std::size_t i = 0; i < tracks.size(); ++i)
    v.skipped[i] = tracks[i].status == rowStatus::archived;
  // The two answers come from two requests; a queue answer of another batch is not used.
  if (queue.rows.size() != tracks.size()) return v;
  // The summary, reasons, skipped marks and speed are taken only from a queue answer whose row
  // count matches; until then the rows show without them.
  v.counts = queue.summary;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // A skipped item ends as "Tamamlandı"; only the service knows it was never downloaded.
    if (queue.rows[i].skipped) v.skipped[i] = true;
    if (tracks[i].status == rowStatus::failed) v.reasons[i] = queue.rows[i].reason;
  }
  // The speed line describes only the first in-progress track, and it is empty when that row has
  // no speed, time or wait.
  if (v.active >= 0) v.speed = activityText(queue.rows[static_cast<std::size_t>(v.active)]);
  return v;
}

std::string archiveNote(const std::string& format) {
  return "“Arşivde mevcut” satırlar daha önce indirilmiş olarak atlandı. Yeniden indirmek için "
         "hedef klasördeki .archive-" +
         (format.empty() ? std::string("<biçim>") : format) + ".txt dosyasından satırlarını silin.";
}

}  // namespace term
