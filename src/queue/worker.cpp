#include "queue/worker.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <mutex>

#include "base/scope.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "queue/lines.h"
#include "queue/output.h"
#include "product/locator.h"

namespace {

track* rowAt(sharedState& st, std::size_t i) REQUIRES(st.stateMu) {
  return i < st.tracks.size() ? &st.tracks[i] : nullptr;
}

bool isFinal(const std::string& status) {
  return status == rowStatus::done || status == rowStatus::failed || status == rowStatus::stopped ||
         status == rowStatus::cancelled;
}

// One URL: start yt-dlp, follow its output, set the row's final status.
void downloadOne(sharedState& st, std::size_t i, const std::string& url, const std::string& dir,
                 const std::string& format, const std::string& ffmpegPath,
                 const std::string& quality, const std::string& ytdlpPath, bool& stopSeen) {
  const std::vector<std::string> args = downloadArgs(dir, format, ffmpegPath, quality, url);
  auto proc = std::make_shared<plat::process>();
  error startErr;
  {
    // Creating and starting the process under the lock means the stop route finds either no
    // process or a started one, never one half-way through its start.
    checkedLock lock(st.stateMu);
    if (st.stopRequested) {
      stopSeen = true;
      return;
    }
    if (track* row = rowAt(st, i)) {
      row->Status = rowStatus::downloading;
      row->Detail = {};
    }
    st.activeCmd = proc;
    startErr =
        proc->start(ytdlpPath, args, plat::stdio::mergedPipe, plat::tree::own, toolSearchPath());
  }

  if (startErr) {
    proc->closeOutput();
    st.logline(startErr.text);
    checkedLock lock(st.stateMu);
    if (track* row = rowAt(st, i)) {
      row->Status = rowStatus::failed;
      row->Detail.Failure = notStartedReason;
    }
    return;
  }
  // Where the tool could not be given a job object of its own (Windows), a stop can end only
  // the started process, not what it started; the user should know why a download may go on.
  if (!proc->killsTree()) st.logline(notContainedLine);

  lineReader reader([&proc](char* buf, std::size_t len) { return proc->read(buf, len); });
  for (std::string_view line; reader.next(line);) {
    // One lock per line, for the log and the row together: status pollers take the same lock.
    // What the line means is worked out before the lock, like its JSON form.
    sharedState::logEntry entry = sharedState::prepareLine(line);
    const outputEffect effect = readOutput(line);
    checkedLock lock(st.stateMu);
    st.addLineLocked(std::move(entry));
    if (track* row = rowAt(st, i)) applyOutput(*row, effect);
  }
  // Closing our end before waiting: a child still writing (after an over-long line) then gets
  // a broken pipe instead of blocking forever on a pipe nobody reads.
  proc->closeOutput();
  if (reader.tooLong()) st.logline(overLongLine);
  const plat::exitStatus status = proc->wait();
  st.logline(status.failed ? "İşlem sonucu: " + status.text : "Tamamlandı: " + url);

  checkedLock lock(st.stateMu);
  if (track* row = rowAt(st, i)) {
    // A stop wins over the failure it causes, so a killed download reads as stopped.
    if (st.stopRequested) {
      row->Status = rowStatus::stopped;
    } else if (status.failed) {
      row->Status = rowStatus::failed;
    } else {
      row->Status = rowStatus::done;
      row->Progress = "100%";
    }
    // Speed, time and wait describe a run in progress; this one has ended.
    row->Detail.Speed = row->Detail.Eta = row->Detail.Wait = std::nullopt;
  }
  st.activeCmd.reset();
}

}  // namespace

std::vector<std::string> downloadArgs(const std::string& dir, const std::string& format,
                                      const std::string& ffmpegPath, const std::string& quality,
                                      const std::string& url) {
  return {"--ignore-config", "--newline", "--progress", "--no-playlist", "--continue",
          "--no-overwrites", "--windows-filenames", "--download-archive",
          paths::join(dir, ".archive-" + format + ".txt"), "--ffmpeg-location",
          paths::dir(ffmpegPath), "-x", "--audio-format", format, "--audio-quality", quality,
          "--embed-metadata", "-P", dir, "-o", "%(title).180S [%(id)S].%(ext)s",
          // SoundCloud offers Go+ tracks to others as 30-second previews (format ids ending in
          // "_preview"); "!*=" refuses them, so such a track fails instead of being archived as
          // if it were the whole track.
          "-f", "ba[format_id!*=preview]/b[format_id!*=preview]", "--", url};
}

void downloadQueue(sharedState& st, std::vector<std::string> urls, std::string dir,
                   std::string format, std::string ffmpegPath, std::string quality,
                   std::string ytdlpPath) {
  // Whatever way the worker leaves, the busy state ends with it; otherwise no batch could ever
  // start again.
  scopeExit finish([&st] {
    checkedLock lock(st.stateMu);
    st.running = false;
    st.activeCmd.reset();
  });
  std::size_t current = 0;
  bool ended = false;
  try {
    bool stopSeen = false;
    for (; current < urls.size() && !stopSeen; ++current)
      downloadOne(st, current, urls[current], dir, format, ffmpegPath, quality, ytdlpPath,
                  stopSeen);
    {
      checkedLock lock(st.stateMu);
      if (st.stopRequested)
        for (track& row : st.tracks)
          if (row.Status == rowStatus::waiting) row.Status = rowStatus::cancelled;
    }
    ended = true;
    st.logline(queueEndLine);
  } catch (...) {
    // Out of memory or a failing lock: no row may go on claiming work that nobody does any more.
    try {
      {
        checkedLock lock(st.stateMu);
        if (st.activeCmd) st.activeCmd->kill();
        for (std::size_t k = 0; k < st.tracks.size(); ++k) {
          track& row = st.tracks[k];
          if (row.Status == rowStatus::waiting)
            row.Status = rowStatus::cancelled;
          else if (k == current && !isFinal(row.Status))
            row.Status = rowStatus::failed;
        }
      }
      if (!ended) st.logline(queueEndLine);
    } catch (...) {
    }
  }
}
