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
#include "product/vocabulary.h"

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

std::string searchingText(std::chrono::milliseconds elapsed, bool unicode) {
  static const std::vector<std::string_view> dots = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                     "⠴", "⠦", "⠧", "⠇", "⠏"};
  static const std::vector<std::string_view> bars = {"|", "/", "-", "\\"};
  const auto& frames = unicode ? dots : bars;
  const long long ms = std::max<long long>(0, elapsed.count());
  return std::string(frames[static_cast<std::size_t>(ms / 100) % frames.size()]) + " Aranıyor... " +
         std::to_string(ms / 1000) + " sn · Esc: iptal";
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

namespace {

// `piece` cut to at most `width` columns, ending in "…" (without the spaces before it).
std::string cutPiece(std::string_view piece, int width) {
  if (width <= 0) return "";
  std::string t = fitWidth(piece, width - 1);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t + "…";
}

// An address keeps its distinguishing end: the scheme and "www." go first, then its start.
std::string fitAddress(std::string_view text, int cols) {
  for (std::string_view prefix : {"https://", "http://"})
    if (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  if (text.starts_with("www.")) text.remove_prefix(4);
  if (displayWidth(text) <= cols) return std::string(text);
  if (cols <= 1) return fitWidth("…", cols);
  std::size_t from = text.size();
  int w = 0;
  while (from > 0) {
    const std::size_t prev = prevChar(text, from);
    const int cw = displayWidth(text.substr(prev, from - prev));
    if (w + cw > cols - 1) break;
    w += cw;
    from = prev;
  }
  return "…" + std::string(text.substr(from));
}

}  // namespace

std::string fitRow(std::string_view text, int cols) {
  if (cols <= 0) return "";
  if (displayWidth(text) <= cols) return std::string(text);
  static constexpr std::string_view bar = "  |  ";
  const std::size_t last = text.rfind(bar);
  const std::size_t first = last == std::string_view::npos || last == 0 ? std::string_view::npos
                                                                        : text.rfind(bar, last - 1);
  if (first == std::string_view::npos) {
    // A batch from the browser page names its rows by their addresses.
    if (text.starts_with("https://") || text.starts_with("http://")) return fitAddress(text, cols);
    return cutPiece(text, cols);
  }
  // "[source] title  |  artist  |  duration": the song's own title is what tells rows apart, so
  // the source tag goes first, then the artist (shortened, then dropped), then the duration;
  // only then is the title itself cut.
  std::string_view head = text.substr(0, first);
  const std::string_view artist = text.substr(first + bar.size(), last - first - bar.size());
  const std::string_view length = text.substr(last + bar.size());
  if (head.starts_with("[")) {
    const std::size_t close = head.find("] ");
    if (close != std::string_view::npos) head.remove_prefix(close + 2);
  }
  // "Artist - Song" says the artist twice; the song's own title is the part after it.
  if (!artist.empty() && head.size() > artist.size() &&
      ascii::lower(head.substr(0, artist.size())) == ascii::lower(artist)) {
    const std::string_view rest = head.substr(artist.size());
    for (std::string_view dash : {" - ", " – ", " — ", ": "})
      if (rest.starts_with(dash) && rest.size() > dash.size()) {
        head = rest.substr(dash.size());
        break;
      }
  }
  const std::string title(head);
  const auto fits = [&](const std::string& s) { return displayWidth(s) <= cols; };
  const std::string tail = std::string(bar) + std::string(length);
  if (!artist.empty()) {
    if (std::string s = title + std::string(bar) + std::string(artist) + tail; fits(s)) return s;
    // A shortened artist is worth showing while three of its letters remain.
    const int room =
        cols - displayWidth(title) - 2 * static_cast<int>(bar.size()) - displayWidth(length);
    if (room >= 4) return title + std::string(bar) + cutPiece(artist, room) + tail;
  }
  if (std::string s = title + tail; fits(s)) return s;
  if (fits(title)) return title;
  return cutPiece(title, cols);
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
  c.found = foundText(c.rows.size(), {});
  for (std::size_t i = 0; i < errors.size(); ++i) c.error += (i ? " | " : "") + errors[i];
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

controlStates controlsFor(const statusAnswer& s, bool anySelected) {
  controlStates c;
  c.state = s.running ? "Çalışıyor" : "Hazır";
  c.setup = !s.running && !s.tools;
  c.start = !s.running && s.tools && anySelected;
  // A search may replace the one still running, so its button stays on meanwhile.
  c.search = s.tools;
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
      s.log.back() != queueEndLine)
    text += " Son deneme: " + s.log.back();
  return text;
}

namespace {

bool inProgress(const std::string& status) {
  return status == rowStatus::downloading || status == rowStatus::archived ||
         status == rowStatus::converting;
}

}  // namespace

bool batchActive(const statusAnswer& s) {
  return s.running && std::any_of(s.tracks.begin(), s.tracks.end(), [](const trackRow& t) {
           return t.status == rowStatus::waiting || inProgress(t.status);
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
  v.counts = queue.summary;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    // A skipped item ends as "Tamamlandı"; only the service knows it was never downloaded.
    if (queue.rows[i].skipped) v.skipped[i] = true;
    if (tracks[i].status == rowStatus::failed) v.reasons[i] = queue.rows[i].reason;
  }
  if (v.active >= 0) v.speed = activityText(queue.rows[static_cast<std::size_t>(v.active)]);
  return v;
}

std::string archiveNote(const std::string& format) {
  return "“Arşivde mevcut” satırlar daha önce indirilmiş olarak atlandı. Yeniden indirmek için "
         "hedef klasördeki .archive-" +
         (format.empty() ? std::string("<biçim>") : format) + ".txt dosyasından satırlarını silin.";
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
      pieces = {"←/→ veya Enter: seçenek", "↑/↓: gezin", "F1/?: yardım", "q: çıkış"};
      break;
    case hintFor::openList: pieces = {"↑/↓: seçenek", "Enter: seç", "Esc: kapat"}; break;
    case hintFor::results:
      pieces = {"Boşluk: seç", "⇧↑/⇧↓: çoklu seçim", "F1/?: yardım", "Tab: sonraki", "q: çıkış"};
      break;
    case hintFor::pane:
      pieces = {"↑/↓/PgUp/PgDn: kaydır", "F1/?: yardım", "Tab: sonraki", "q: çıkış"};
      break;
    case hintFor::other:
      pieces = {"Tab/↑/↓: gezin",   "Enter: çalıştır",   "F1/?: yardım",
                "Boşluk: işaretle", "PgUp/PgDn: kaydır", "q: çıkış"};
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

std::vector<std::string> helpText(int cols) {
  static const std::pair<std::string_view, std::string_view> keys[] = {
      {"Tab / ⇧Tab", "sonraki / önceki denetim"},
      {"↑ / ↓", "denetimler arasında gezin; listede satır seçin"},
      {"← / →", "açılır listede seçeneği değiştirin"},
      {"Enter", "düğmeye basın, arayın (süren aramanın yerine), açılır listeyi açın"},
      {"Boşluk", "kutuyu işaretleyin, sonucu seçin"},
      {"⇧↑ / ⇧↓", "sonuç seçimini genişletin"},
      {"PgUp / PgDn", "listeyi veya sayfayı kaydırın"},
      {"Ctrl+U / Ctrl+K", "imleçten öncesini / sonrasını silin"},
      {"Esc", "aramayı iptal edin, metin kutusundan çıkın, listeyi kapatın"},
      {"q / Ctrl+C", "çıkış (indirme veya arama sürerken sorulur)"},
      {"F1 / ?", "bu yardım"},
  };
  static const std::string_view notes[] = {
      "Fare: tıklama düğmeye basar ve satır seçer; tekerlek kaydırır.",
      "“Arşivde mevcut”: bu öğe hedef klasördeki .archive-<biçim>.txt dosyasında kayıtlı olduğu "
      "için atlandı; yeniden indirmek için o dosyadan satırını silin.",
  };
  cols = std::max(cols, 10);
  std::vector<std::string> out = {"Tuşlar"};
  constexpr int keyWidth = 17;
  const bool beside = cols >= keyWidth + 20;
  for (const auto& [key, what] : keys) {
    if (beside) {
      const auto pieces = wrapText(what, cols - keyWidth);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string l = i == 0 ? std::string(key) : "";
        l.append(static_cast<std::size_t>(keyWidth - displayWidth(l)), ' ');
        out.push_back(l + pieces[i]);
      }
    } else {
      out.emplace_back(key);
      for (const auto& piece : wrapText(what, cols - 2)) out.push_back("  " + piece);
    }
  }
  for (std::string_view note : notes) {
    out.emplace_back();
    for (auto& piece : wrapText(note, cols)) out.push_back(std::move(piece));
  }
  return out;
}

std::vector<std::string> tooSmallText(int cols, int lines) {
  std::vector<std::string> out;
  for (const std::string& text :
       {std::string("Pencere çok küçük"),
        std::to_string(cols) + "×" + std::to_string(lines) + " (en az " +
            std::to_string(minColumns) + "×" + std::to_string(minLines) + ")",
        std::string("q: çıkış")})
    for (auto& piece : wrapText(text, std::max(1, cols))) out.push_back(std::move(piece));
  return out;
}

std::string endedLine(bool batchCutOff) {
  return batchCutOff ? "ZELVORINE Music Archive sona erdi; süren indirme yarıda kesildi."
                     : "ZELVORINE Music Archive sona erdi.";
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

colourKind chooseColours(const std::optional<std::string>& noColor, bool hasColours, int count) {
  if ((noColor && !noColor->empty()) || !hasColours || count < 8) return colourKind::none;
  if (count >= 0x1000000) return colourKind::direct;
  return count >= 256 ? colourKind::palette256 : colourKind::basic;
}

std::vector<std::string> directEntries(const std::string& term, const std::string& colorterm) {
  if (colorterm != "truecolor" && colorterm != "24bit") return {};
  if (term.empty() || term.find("direct") != std::string::npos) return {};
  const std::string family = term.substr(0, term.find('-'));
  // Terminals that show RGB colours and name themselves so; the desktop terminals built on VTE,
  // Konsole and most others call themselves xterm.
  static const std::vector<std::string> known = {"xterm",   "alacritty", "kitty",  "foot",
                                                 "wezterm", "contour",   "iterm2", "konsole",
                                                 "vte",     "mlterm",    "st"};
  if (std::find(known.begin(), known.end(), family) == known.end()) return {};
  if (family == "xterm") return {"xterm-direct"};
  return {family + "-direct", "xterm-direct"};
}

std::string cleanText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const auto at = [&](std::size_t k) {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  // Skips a control string (OSC, DCS, ...) up to its end: BEL, ESC \ or the C1 string end.
  const auto skipString = [&] {
    while (i < s.size()) {
      const auto r = utf8::decode(s, i);
      i += r.size;
      if (r.cp == 0x07 || r.cp == 0x9C) return;
      if (r.cp == 0x1B && at(i) == '\\') {
        ++i;
        return;
      }
    }
  };
  // Skips the rest of a control sequence: parameters and intermediates, then its final byte.
  const auto skipSequence = [&] {
    while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x3F) ++i;
    if (i < s.size() && at(i) >= 0x40 && at(i) <= 0x7E) ++i;
  };
  while (i < s.size()) {
    const auto r = utf8::decode(s, i);
    i += r.size;
    const char32_t c = r.cp;
    if (c == utf8::invalid) {
      out += "\uFFFD";
    } else if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      out += ' ';  // they part words
    } else if (c == 0x1B) {
      const unsigned char next = at(i);
      if (next == '[') {
        ++i;
        skipSequence();
      } else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
        ++i;
        skipString();
      } else if (next >= 0x20 && next <= 0x7E) {
        while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
        if (i < s.size() && at(i) >= 0x30 && at(i) <= 0x7E) ++i;
      }
    } else if (c == 0x9B) {
      skipSequence();
    } else if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) {
      skipString();
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // Any other control would move the cursor or change the terminal's state.
    } else {
      out.append(s.substr(i - r.size, r.size));
    }
  }
  return out;
}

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
