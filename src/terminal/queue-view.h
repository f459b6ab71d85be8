#pragma once
// The download centre as the terminal shows it: what the service's queue route says of each row,
// put together with the rows of the status answer.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/model.h"

namespace term {

// A row being worked on: downloading, converting, or found in the archive.
bool inProgress(const std::string& status);

// What the service's queue route says of one row: the speed and remaining time of its download,
// the wait the site asked for, and why it failed.
struct queueRowInfo {
  std::optional<double> speed;  // bytes per second
  std::optional<double> eta;    // seconds
  std::optional<double> wait;   // seconds
  std::string reason;
  bool skipped = false;  // found already downloaded or in the archive: nothing was downloaded
};

struct queueAnswer {
  std::string summary;  // "3/60 tamamlandı · 1 hata · 2 atlandı"; empty without rows
  std::vector<queueRowInfo> rows;
};

// The queue answer; nullopt when the body is not a JSON object.
std::optional<queueAnswer> parseQueue(std::string_view body);

// "1.20 MiB/s": bytes per second in the units yt-dlp uses.
std::string speedText(double bytesPerSecond);

// What the active row is doing: "İndiriliyor: 1.20 MiB/s · kalan 00:41", or the site's wait;
// empty when the service tells neither.
std::string activityText(const queueRowInfo& row);

// What the rows and the queue answer say together.
struct queueView {
  std::vector<std::string> reasons;  // per row: why a "Hata" row failed, else empty
  std::vector<bool> skipped;         // per row: skipped, because the archive lists it
  int active = -1;                   // the row being worked on
  std::string counts;                // the summary line
  std::string speed;                 // what the active row is doing
};
queueView viewQueue(const std::vector<trackRow>& tracks, const queueAnswer& queue);

// The note under a queue with skipped rows: how to download them again. `format` is the batch's
// format, empty when unknown (a batch started elsewhere).
std::string archiveNote(const std::string& format);

}  // namespace term
