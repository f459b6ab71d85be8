#pragma once
// The download centre: how far the batch has come and what each row is doing, computed once here
// for every front end. Read-only; the status answer stays as it is.
#include <string>
#include <vector>

#include "http/http.h"
#include "state/state.h"

struct queueCounts {
  int total = 0, done = 0, failed = 0, skipped = 0, stopped = 0, cancelled = 0, pending = 0;
};

// Each row counts once: an item found already downloaded or in the archive as skipped (while it
// runs and once it has ended well), the other final rows by their status, the rest as pending.
queueCounts countRows(const std::vector<track>& tracks);

// "3/60 tamamlandı · 1 hata · 2 atlandı": done of total, then the other final counts that are not
// zero. Empty without rows.
std::string summaryLine(const queueCounts& c);

// The queue route: {"counts", "rows", "summary"}, one row per entry of the status answer's
// "tracks", in the same order, each {"eta", "reason", "speed", "wait"}.
void handleQueue(sharedState& st, const http::request& req, http::response& res);
