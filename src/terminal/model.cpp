#include "terminal/model.h"

#include <utf8proc.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "base/hex.h"
#include "base/utf8.h"

namespace term {

using json = nlohmann::json;

std::string formatDuration(double seconds) {
  // A missing or broken length reads as zero rather than as garbage.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const long long whole = static_cast<long long>(std::floor(std::min(seconds, 9.0e15)));
  const long long minutes = whole / 60, secs = whole % 60;
  char buf[40];
  if (minutes < 60)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", minutes, secs);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", minutes / 60, minutes % 60, secs);
  return buf;
}

std::string rowText(const searchRecord& r) {
  return "[" + r.source + "] " + r.title + "  |  " + r.artist + "  |  " +
         formatDuration(r.duration);
}

std::string foundText(std::size_t rows, const std::vector<std::string>& errors) {
  std::string out =
      std::to_string(rows) + " filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. ";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += " | ";
    out += errors[i];
  }
  return out;
}

std::string fitRow(std::string_view text, int cols) {
  if (cols <= 0) return "";
  if (displayWidth(text) <= cols) return std::string(text);
  // A cut piece ends in "…", without the spaces before it.
  const auto cut = [](std::string_view piece, int width) {
    std::string t = fitWidth(piece, width);
    while (!t.empty() && t.back() == ' ') t.pop_back();
    return t + "…";
  };
  static constexpr std::string_view bar = "  |  ";
  const std::size_t last = text.rfind(bar);
  const std::size_t first = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                        : text.rfind(bar, last - 1);
  if (first == std::string_view::npos) return cut(text, cols - 1);
  // "[source] title" | "  |  artist" | "  |  duration": the title gives way first.
  const std::string_view head = text.substr(0, first), artist = text.substr(first, last - first),
                         length = text.substr(last);
  const int keep = displayWidth(artist) + displayWidth(length);
  if (keep + 2 <= cols)
    return cut(head, cols - keep - 1) + std::string(artist) + std::string(length);
  // Too narrow even for that: the title shrinks to "…", then the artist, never the duration.
  const int room = cols - 1 - displayWidth(length);
  if (room < 2) return cut(text, cols - 1);
  return "…" + cut(artist, room - 1) + std::string(length);
}

collectedSearch collectSearch(const std::vector<searchRecord>& records) {
  collectedSearch c;
  std::vector<std::string> errors;
  for (const auto& r : records) {
    if (r.failed) {
      errors.push_back(r.error);
      continue;
    }
    c.rows.push_back({rowText(r), r.url, false});
  }
  c.found = foundText(c.rows.size(), errors);
  return c;
}

namespace {

std::string textMember(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool boolMember(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::vector<searchRecord> parseSearchAnswer(std::string_view body) {
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    searchRecord bad;
    bad.failed = true;
    bad.error = "Arama yanıtı okunamadı";
    return {bad};
  }
  std::vector<searchRecord> out;
  for (const auto& item : doc) {
    if (!item.is_object()) continue;
    searchRecord r;
    r.title = textMember(item, "title");
    r.url = textMember(item, "url");
    r.artist = textMember(item, "artist");
    r.source = textMember(item, "source");
    if (auto it = item.find("duration"); it != item.end() && it->is_number())
      r.duration = it->get<double>();
    out.push_back(std::move(r));
  }
  return out;
}

std::optional<statusAnswer> parseStatus(std::string_view body) {
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  statusAnswer s;
  s.running = boolMember(doc, "running");
  s.tools = boolMember(doc, "tools");
  if (auto it = doc.find("tracks"); it != doc.end() && it->is_array()) {
    for (const auto& t : *it) {
      if (!t.is_object()) continue;  // null entries are left out
      s.tracks.push_back(
          {textMember(t, "title"), textMember(t, "status"), textMember(t, "progress")});
    }
  }
  if (auto it = doc.find("log"); it != doc.end() && it->is_array()) {
    for (const auto& l : *it)
      if (l.is_string()) s.log.push_back(l.get<std::string>());
  }
  return s;
}

controlStates controlsFor(const statusAnswer& s, bool searchPending, bool anySelected) {
  controlStates c;
  c.state = s.running ? "Çalışıyor" : "Hazır";
  c.setup = !s.running && !s.tools;
  c.start = !s.running && s.tools && anySelected;
  c.search = !searchPending && s.tools;
  return c;
}

std::string stateText(const statusAnswer& s, const toolsFound& found) {
  if (s.running) return "Çalışıyor";
  if (s.tools) return "Hazır";
  // On Linux provisioning fetches yt-dlp only; FFmpeg comes from the system's packages.
  std::string text;
  if (!found.ytdlp && !found.ffmpeg)
    text =
        "Hazır değil: yt-dlp ve FFmpeg eksik. “Motorları hazırla” yt-dlp'yi indirir; FFmpeg'i "
        "sistemin paketleriyle kurun (sudo apt install ffmpeg).";
  else if (!found.ytdlp)
    text = "Hazır değil: yt-dlp eksik. “Motorları hazırla” onu indirir.";
  else if (!found.ffmpeg)
    text =
        "Hazır değil: FFmpeg eksik. Sistemin paketleriyle kurun (sudo apt install ffmpeg), "
        "ardından “Motorları hazırla”.";
  else  // the service looked a moment ago, or elsewhere
    text = "Hazır değil: motorlar eksik. “Motorları hazırla” onları indirir.";
  // A provisioning run ends its log with its outcome; after a failed one that line says why.
  if (!s.log.empty() && s.log.back() != "Motor hazırlığı tamamlandı." &&
      s.log.back() != "Kuyruk sona erdi.")
    text += " Son deneme: " + s.log.back();
  return text;
}

namespace {

bool inProgress(const std::string& status) {
  return status == "İndiriliyor" || status == "Arşivde mevcut" || status == "Dönüştürülüyor";
}

}  // namespace

bool batchActive(const statusAnswer& s) {
  return s.running && std::any_of(s.tracks.begin(), s.tracks.end(), [](const trackRow& t) {
           return t.status == "Bekliyor" || inProgress(t.status);
         });
}

// ---- the download centre ----------------------------------------------------------------------

namespace {

std::optional<double> numberMember(const json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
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
      q.rows.push_back({numberMember(r, "speed"), numberMember(r, "eta"), numberMember(r, "wait"),
                        textMember(r, "reason")});
    }
  }
  return q;
}

std::string speedText(double bytesPerSecond) {
  static constexpr const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  double v = bytesPerSecond;
  std::size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.2f %s/s", v, units[u]);
  return buf;
}

std::string activityText(const queueRowInfo& row) {
  if (row.wait) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%.0f", std::ceil(std::min(*row.wait, 1e9)));
    return std::string("Site isteğiyle bekleniyor: ") + buf + " sn";
  }
  std::string out;
  if (row.speed) out = speedText(*row.speed);
  if (row.eta) out += (out.empty() ? "" : " · ") + std::string("kalan ") + formatDuration(*row.eta);
  return out.empty() ? out : "İndiriliyor: " + out;
}

queueView viewQueue(const std::vector<trackRow>& tracks, const queueAnswer& queue) {
  queueView v;
  v.reasons.resize(tracks.size());
  if (tracks.empty()) return v;
  for (int i = 0; i < static_cast<int>(tracks.size()); ++i)
    if (inProgress(tracks[i].status)) {
      v.active = i;
      break;
    }
  // The two answers come from two requests; a queue answer of another batch is not used.
  if (queue.rows.size() != tracks.size()) return v;
  v.counts = queue.summary;
  for (std::size_t i = 0; i < tracks.size(); ++i)
    if (tracks[i].status == "Hata") v.reasons[i] = queue.rows[i].reason;
  if (v.active >= 0) v.speed = activityText(queue.rows[static_cast<std::size_t>(v.active)]);
  return v;
}

std::string keyHint(hintFor focus, int cols) {
  // Pieces in order of need; the last one, the way out, always stays.
  std::vector<std::string_view> pieces;
  switch (focus) {
    case hintFor::query:
      pieces = {"Enter: ara", "Tab: sonraki",  "Esc: kutudan çık",
                "F1: yardım", "Ctrl+U/K: sil", "Ctrl+C: çıkış"};
      break;
    case hintFor::textBox:
      pieces = {"Tab: sonraki", "Esc: kutudan çık", "F1: yardım", "Ctrl+U/K: sil", "Ctrl+C: çıkış"};
      break;
    case hintFor::dropDown:
      pieces = {"←/→ veya Enter: seçenek", "↑/↓: gezin", "F1/?: yardım", "q/Esc: çıkış"};
      break;
    case hintFor::openList: pieces = {"↑/↓: seçenek", "Enter: seç", "Esc: kapat"}; break;
    case hintFor::results:
      pieces = {"Boşluk: seç", "⇧↑/⇧↓: çoklu seçim", "F1/?: yardım", "Tab: sonraki",
                "q/Esc: çıkış"};
      break;
    case hintFor::pane:
      pieces = {"↑/↓/PgUp/PgDn: kaydır", "F1/?: yardım", "Tab: sonraki", "q/Esc: çıkış"};
      break;
    case hintFor::other:
      pieces = {"Tab/↑/↓: gezin",   "Enter: çalıştır",   "F1/?: yardım",
                "Boşluk: işaretle", "PgUp/PgDn: kaydır", "q/Esc: çıkış"};
      break;
  }
  const auto join = [&](std::size_t optional) {
    std::string out;
    for (std::size_t i = 0; i < optional; ++i) out += " " + std::string(pieces[i]) + " ·";
    return out + " " + std::string(pieces.back());
  };
  std::size_t optional = pieces.size() - 1;
  while (optional > 0 && displayWidth(join(optional)) > cols) --optional;
  return join(optional);
}

std::string joinLog(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

std::string encodeForm(const formFields& fields) {
  const auto escape = [&](const std::string& s, std::string& out) {
    for (unsigned char c : s) {
      if (std::isalnum(c) && c < 0x80) {
        out += char(c);
      } else if (c == '-' || c == '.' || c == '_' || c == '~') {
        out += char(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += '%';
        out += hex::digit(c >> 4, true);
        out += hex::digit(c, true);
      }
    }
  };
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += '&';
    escape(fields[i].first, out);
    out += '=';
    escape(fields[i].second, out);
  }
  return out;
}

formFields searchForm(const std::string& query, const std::string& source, bool strict) {
  return {{"q", query}, {"source", source}, {"strict", strict ? "yes" : "no"}};
}

formFields startForm(const std::vector<resultRow>& rows, const std::string& dir,
                     const std::string& format, const std::string& quality, bool permit) {
  std::string urls, titles;
  bool first = true;
  for (const auto& r : rows) {
    if (!r.selected) continue;
    if (!first) {
      urls += '\n';
      titles += '\n';
    }
    first = false;
    urls += r.url;
    titles += r.text;
  }
  return {{"urls", urls},     {"titles", titles},   {"dir", dir},
          {"format", format}, {"quality", quality}, {"permit", permit ? "yes" : "no"}};
}

// ---- terminal helpers -------------------------------------------------------------------------

int nearest256(unsigned rgb) {
  const int r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
  static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
  const auto cubeIndex = [&](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(level[i] - v) < std::abs(level[best] - v)) best = i;
    return best;
  };
  const auto dist = [&](int r2, int g2, int b2) {
    return (r - r2) * (r - r2) + (g - g2) * (g - g2) + (b - b2) * (b - b2);
  };
  const int ri = cubeIndex(r), gi = cubeIndex(g), bi = cubeIndex(b);
  int best = 16 + 36 * ri + 6 * gi + bi;
  int bestDist = dist(level[ri], level[gi], level[bi]);
  // The grey ramp 232..255 runs from 8 to 238 in steps of 10 and often matches dark tones better.
  for (int i = 0; i < 24; ++i) {
    const int v = 8 + 10 * i;
    if (const int d = dist(v, v, v); d < bestDist) {
      bestDist = d;
      best = 232 + i;
    }
  }
  return best;
}

namespace {

int charWidth(char32_t cp) {
  if (cp == utf8::invalid) return 1;  // shown as a replacement character
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  return w < 0 ? 0 : w;
}

}  // namespace

int displayWidth(std::string_view s) {
  int w = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto r = utf8::decode(s, i);
    w += charWidth(r.cp);
    i += r.size;
  }
  return w;
}

std::string fitWidth(std::string_view s, int cols) {
  int w = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto r = utf8::decode(s, i);
    const int cw = charWidth(r.cp);
    if (w + cw > cols) break;
    w += cw;
    i += r.size;
  }
  return std::string(s.substr(0, i));
}

std::vector<std::string> wrapText(std::string_view s, int cols) {
  std::vector<std::string> lines;
  if (cols < 1) cols = 1;
  std::string_view rest = s;
  while (!rest.empty()) {
    if (displayWidth(rest) <= cols) {
      lines.emplace_back(rest);
      break;
    }
    std::string head = fitWidth(rest, cols);
    if (head.empty()) head = std::string(rest.substr(0, utf8::decode(rest, 0).size));
    std::size_t cut = head.size();
    // Break after the last space that fits, unless the next character is a space anyway.
    if (cut < rest.size() && rest[cut] != ' ') {
      const std::size_t sp = head.rfind(' ');
      if (sp != std::string::npos && sp > 0) cut = sp;
    }
    std::string line(rest.substr(0, cut));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    rest.remove_prefix(cut);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::size_t prevChar(std::string_view s, std::size_t pos) {
  if (pos == 0) return 0;
  std::size_t i = pos - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::size_t nextChar(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return s.size();
  return pos + utf8::decode(s, pos).size;
}

std::string chooseMusicFolder(const std::string& userDirOutput, const std::string& home) {
  std::string dir = userDirOutput;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  const auto bare = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  if (!dir.empty() && dir.front() == '/' && bare(dir) != bare(home)) return dir;
  if (home.empty()) return "Music";
  return bare(home) == "/" ? "/Music" : bare(home) + "/Music";
}

}  // namespace term
