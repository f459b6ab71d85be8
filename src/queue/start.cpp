#include "queue/start.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "queue/worker.h"
#include "product/locator.h"

namespace {

constexpr std::string_view formats[] = {"mp3", "wav", "flac", "m4a", "opus", "vorbis"};
constexpr std::string_view qualities[] = {"128K", "192K", "256K", "320K", "0"};

template <std::size_t N>
bool oneOf(const std::string& v, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), v) != std::end(list);
}

// A NUL byte cannot be part of a path or of a program argument: the system would cut the text
// there, so yt-dlp would get something other than what was checked.
bool hasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

std::vector<std::string_view> splitLines(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    const std::size_t nl = s.find('\n');
    out.push_back(s.substr(0, nl));
    if (nl == std::string_view::npos) return out;
    s.remove_prefix(nl + 1);
  }
}

}  // namespace

void handleStart(sharedState& st, const http::request& req, http::response& res) {
  if (req.method != "POST") return;
  const auto field = [&req](std::string_view key) { return req.formValue(key, startBodyLimit); };

  if (field("permit") != "yes") return res.error(400, "İzin onayı gerekli");

  // The folder is used exactly as sent: trimming it could pick a different folder.
  const std::string dir = field("dir");
  const std::string format = field("format");
  const std::string quality = field("quality");
  if (!paths::isAbs(dir) || hasNul(dir) || !oneOf(format, formats) || !oneOf(quality, qualities))
    return res.error(400, "Klasör, format veya kalite geçersiz");

  // Both lookups run before either is tested.
  const std::string ytdlp = tool("yt-dlp");
  const std::string ffmpeg = tool("ffmpeg");
  if (ytdlp.empty() || ffmpeg.empty()) return res.error(400, "yt-dlp ve FFmpeg gerekli");

  const std::string urlField = field("urls");
  std::vector<std::string> urls;
  for (std::string_view piece : splitLines(urlField)) {
    const std::string_view url = utf8::trimSpace(piece);
    if (url.empty()) continue;
    if (!(url.starts_with("https://") || url.starts_with("http://")) || hasNul(url))
      return res.error(400, "Her satıra bir HTTP(S) bağlantısı girin");
    urls.emplace_back(url);
  }
  if (urls.empty()) return res.error(400, "Bağlantı girin");

  if (error e = plat::makeDirs(dir)) return res.error(400, e.text);

  const std::string titleField = field("titles");
  const std::vector<std::string_view> titles = splitLines(titleField);
  {
    // The busy test and every change it admits happen in one critical section, so of two
    // concurrent requests exactly one gets through.
    checkedLock lock(st.stateMu);
    if (st.running) return res.error(409, "İşlem sürüyor");
    st.running = true;
    st.stopRequested = false;
    st.logLines.clear();
    st.tracks.clear();
    for (std::size_t j = 0; j < urls.size(); ++j) {
      const bool titled = j < titles.size() && !titles[j].empty();
      st.tracks.push_back(
          {titled ? std::string(titles[j]) : urls[j], rowStatus::waiting, noProgress});
    }
  }

  const error started =
      st.startRun([&st, urls = std::move(urls), dir, format, ffmpeg, quality, ytdlp]() mutable {
        downloadQueue(st, std::move(urls), dir, format, ffmpeg, quality, ytdlp);
      });
  if (started) {
    // Without a worker nothing would ever end the busy state or touch the rows.
    {
      checkedLock lock(st.stateMu);
      st.running = false;
      for (track& row : st.tracks) row.Status = rowStatus::failed;
    }
    st.logline(started.text);
    st.logline(queueEndLine);
    return res.error(500, started.text);
  }
  res.text("OK");
}
