#include "queue/output.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <vector>

#include "base/ascii.h"
#include "base/utf8.h"
#include "queue/worker.h"

namespace {

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// The first white-space separated field that ends in "%", or an empty view.
std::string_view percentField(std::string_view line) {
  std::size_t i = 0, fieldStart = std::string_view::npos;
  const auto closes = [&](std::size_t end) {
    return fieldStart != std::string_view::npos && end > fieldStart && line[end - 1] == '%';
  };
  while (i < line.size()) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    std::size_t size = 1;
    bool space;
    if (c < 0x80) {
      space = (c >= 0x09 && c <= 0x0D) || c == ' ';
    } else {
      const utf8::rune r = utf8::decode(line, i);
      size = r.size;
      space = r.cp != utf8::invalid && utf8::isWhiteSpace(r.cp);
    }
    if (space) {
      if (closes(i)) return line.substr(fieldStart, i - fieldStart);
      fieldStart = std::string_view::npos;
    } else if (fieldStart == std::string_view::npos) {
      fieldStart = i;
    }
    i += size;
  }
  if (closes(line.size())) return line.substr(fieldStart);
  return {};
}

// The fields of a piece, one after the other, split at ASCII white space (the tool pads its
// numbers with spaces). Nothing is allocated: a progress line goes through this many times a
// second.
class fields {
 public:
  explicit fields(std::string_view s) : rest_(s) {}
  bool next(std::string_view& word) {
    std::size_t i = 0;
    while (i < rest_.size() && blank(rest_[i])) ++i;
    std::size_t j = i;
    while (j < rest_.size() && !blank(rest_[j])) ++j;
    word = rest_.substr(i, j - i);
    rest_.remove_prefix(j);
    return !word.empty();
  }

 private:
  static bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
  std::string_view rest_;
};

// A decimal number at the start of `s`; `rest` gets what follows it.
std::optional<double> leadingNumber(std::string_view s, std::string_view& rest) {
  double v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || !std::isfinite(v) || v < 0) return std::nullopt;
  rest = s.substr(static_cast<std::size_t>(end - s.data()));
  return v;
}

// "1.20MiB/s" as bytes per second; yt-dlp writes binary units, some builds decimal ones.
std::optional<double> parseSpeed(std::string_view word) {
  std::string_view unit;
  const std::optional<double> n = leadingNumber(word, unit);
  if (!n || !unit.ends_with("/s")) return std::nullopt;
  unit.remove_suffix(2);
  static const struct {
    std::string_view unit;
    double factor;
  } units[] = {{"B", 1},
               {"KiB", 1024.0},
               {"MiB", 1048576.0},
               {"GiB", 1073741824.0},
               {"TiB", 1099511627776.0},
               {"kB", 1e3},
               {"KB", 1e3},
               {"MB", 1e6},
               {"GB", 1e9},
               {"TB", 1e12}};
  for (const auto& u : units)
    if (unit == u.unit) return std::round(*n * u.factor);
  return std::nullopt;
}

// "00:41", "01:03:55" or "41" as seconds; "Unknown" and "--:--:--" tell nothing.
std::optional<double> parseClock(std::string_view word) {
  double total = 0;
  int parts = 0;
  for (std::size_t i = 0; i <= word.size(); ++parts) {
    std::size_t j = word.find(':', i);
    if (j == std::string_view::npos) j = word.size();
    const std::string_view part = word.substr(i, j - i);
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    if (part.empty() || ec != std::errc{} || end != part.data() + part.size() || parts == 3)
      return std::nullopt;
    total = total * 60 + v;
    i = j + 1;
  }
  return total;
}

// One rule of the reason table: the line must hold one of `parts` and, when `site` is not
// empty, also `site` (the tool names its extractor in square brackets before the message).
struct reasonRule {
  std::string_view site;
  std::vector<std::string_view> parts;
  const char* reason;
};

// Matched against the lower-cased error text, first rule first. The order matters where
// messages overlap: YouTube's members-only and 503 messages hold "unavailable", a failed video
// download names its HTTP status, and "Requested format is not available" means a different
// thing on each site: SoundCloud offers only a preview (the download call refuses preview
// formats), YouTube's JavaScript challenge was not solved (the tool or its runtime is stale).
const std::vector<reasonRule>& reasonTable() {
  static const std::vector<reasonRule> table = {
      {"", {"no space left", "errno 28]", "winerror 112]", "disk quota"}, "Disk dolu"},
      {"",
       {"permission denied", "errno 13]", "winerror 5]", "read-only file system", "errno 30]",
        "access is denied"},
       "Yazma izni yok"},
      {"",
       {"ffmpeg not found", "ffprobe not found", "ffmpeg is not installed",
        "ffprobe and ffmpeg not found"},
       "FFmpeg bulunamadı"},
      {"", {"not a bot"}, "YouTube bot doğrulaması istiyor"},
      {"",
       {"rate-limited", "rate limited", "http error 429", "too many requests", "try again later"},
       "Hız sınırı: bir süre sonra deneyin"},
      {"", {"drm protected", "drm-protected"}, "DRM korumalı"},
      {"",
       {"members-only", "members only", "channel's members", "channel’s members",
        "join this channel"},
       "Yalnızca kanal üyelerine açık"},
      {"",
       {"confirm your age", "age-restricted", "age restricted", "inappropriate for some users"},
       "Yaş doğrulaması gerekli"},
      {"",
       {"premieres in", "premiere will begin", "live event will begin",
        "will begin in a few moments"},
       "Prömiyer veya canlı yayın henüz başlamadı"},
      {"", {"private video", "video is private", "is private"}, "Video gizli"},
      {"",
       {"in your country", "geo restrict", "geo-restrict", "georestrict", "from your location"},
       "Bölgede engelli"},
      {"[soundcloud",
       {"requested format is not available"},
       "Yalnızca 30 saniyelik önizleme sunuluyor"},
      {"[youtube",
       {"requested format is not available"},
       "YouTube doğrulaması çözülemedi: yt-dlp güncel olmayabilir"},
      {"", {"requested format is not available", "no video formats found"}, "Uygun biçim yok"},
      {"",
       {"http error 500", "http error 502", "http error 503", "http error 504",
        "service unavailable", "bad gateway"},
       "Sunucu geçici olarak hizmet dışı"},
      {"", {"http error 403", "403: forbidden", "403 forbidden"}, "HTTP 403: erişim yok"},
      {"",
       {"unavailable", "video is not available", "track is not available", "has been removed",
        "does not exist", "http error 404", "404: not found", "no longer available"},
       "Video kullanılamıyor"},
      {"", {"unsupported url"}, "Desteklenmeyen bağlantı"},
      {"",
       {"unable to download", "urlopen error",
        "connection refused", "connection reset",
        "connection aborted", "timed out",
        "name resolution",    "name or service not known",
        "getaddrinfo",        "network is unreachable",
        "no route to host",   "remote end closed",
        "incompleteread",     "ssl:",
        "errno 110]",         "errno 111]",
        "errno 101]",         "errno -2]",
        "errno -3]",          "winerror 10060]",
        "winerror 10061]"},
       "Ağ sorunu"},
  };
  return table;
}

}  // namespace

std::string failureReason(std::string_view errorText) {
  const std::string line = ascii::lower(errorText);
  for (const reasonRule& rule : reasonTable()) {
    if (!rule.site.empty() && !contains(line, rule.site)) continue;
    for (std::string_view part : rule.parts)
      if (contains(line, part)) return rule.reason;
  }
  return unknownReason;
}

progressReport parseProgress(std::string_view piece) {
  progressReport r;
  fields f(piece);
  std::string_view word, before;
  for (; f.next(word); before = word) {
    // "100% of 3.00MiB in 00:01 at 2MiB/s" reports a finished download, not a running one.
    if (word == "in") return {};
    if (before == "at") r.speed = parseSpeed(word);
    if (before == "ETA") r.eta = parseClock(word);
  }
  return r;
}

std::optional<double> parseWait(std::string_view piece) {
  if (!contains(piece, "[download]") || !contains(piece, "Sleeping")) return std::nullopt;
  fields f(piece);
  std::string_view word, before, first;
  for (; f.next(word); first = before, before = word) {
    std::string_view rest;
    if (first != "Sleeping" || (word != "seconds" && word != "second")) continue;
    if (const std::optional<double> n = leadingNumber(before, rest); n && rest.empty()) return n;
  }
  return std::nullopt;
}

outputEffect readOutput(std::string_view line) {
  outputEffect e;
  for (;;) {
    const std::size_t cr = line.find('\r');
    const std::string_view piece = line.substr(0, cr);
    if (piece.starts_with("ERROR:")) {
      // The message may sit behind a "\r" of its own: the rest of the line belongs to it.
      e.failure = failureReason(line);
      return e;
    }
    if (contains(piece, "[download]")) {
      if (std::string_view pct = percentField(piece); !pct.empty()) e.progress = pct;
      if (contains(piece, "already been downloaded") || contains(piece, "already been recorded")) {
        e.status = rowStatus::archived;
        e.skipped = true;
      }
      // A wait holds until the tool reports anything else of its download; a piece without
      // speed or time (a destination, a finished file) clears what an earlier one said.
      e.report = true;
      e.wait = parseWait(piece);
      const progressReport p = e.wait ? progressReport{} : parseProgress(piece);
      e.speed = p.speed;
      e.eta = p.eta;
    }
    if (contains(piece, "[ExtractAudio]") || contains(piece, "[Metadata]")) {
      e.status = rowStatus::converting;
      e.progress = noProgress;
      e.report = true;
      e.speed = e.eta = e.wait = std::nullopt;
    }
    if (cr == std::string_view::npos) return e;
    line.remove_prefix(cr + 1);
  }
}

void applyOutput(track& row, const outputEffect& e) {
  if (!e.progress.empty()) row.Progress = std::string(e.progress);
  if (e.status) row.Status = e.status;
  rowDetail& d = row.Detail;
  if (e.report) {
    d.Speed = e.speed;
    d.Eta = e.eta;
    d.Wait = e.wait;
  }
  if (e.skipped) d.Skipped = true;
  if (!e.failure.empty()) d.Failure = e.failure;
}
