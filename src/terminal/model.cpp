/*
 * Builds the texts, layouts and request bodies that the terminal front end shows and sends,
 * without touching the screen or the network. JSON bodies from the service are parsed leniently
 * into searchRecord and statusAnswer values, and missing or mistyped members keep their defaults.
 * collectSearch turns the records into resultRow entries, whose text fitRow later squeezes to the
 * screen width. controlsFor, stateText and batchActive derive the buttons and the state line from
 * a status answer. searchForm and startForm build the fields that encodeForm turns into request
 * bodies, and the colour helpers pick a colour mode, terminfo entries and palette indices.
 */
#include "terminal/model.h"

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
#include "terminal/queue-view.h"
#include "terminal/text-width.h"

namespace term {

using json = nlohmann::json;

std::string formatDuration(double seconds) {
  // A missing or broken length reads as zero rather than as garbage.
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  // Clamping to 9e15 before the cast keeps a huge length inside long long. For example, 3725.9
  // floors to 3725, which is 62 minutes and 5 seconds.
  const long long whole = static_cast<long long>(std::floor(std::min(seconds, 9.0e15)));
  const long long minutes = whole / 60, secs = whole % 60;
  char buf[40];
  // Below an hour the minutes are zero-padded, so 65 s gives "01:05". For 3725 s the other branch
  // runs: 62 / 60 gives 1 hour and 62 % 60 gives 2 minutes, so the text is "1:02:05".
  if (minutes < 60)
    std::snprintf(buf, sizeof buf, "%02lld:%02lld", minutes, secs);
  else
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", minutes / 60, minutes % 60, secs);
  // The clamped maximum needs at most 19 characters in h:mm:ss form, so the 40-byte buffer is
  // never cut short.
  return buf;
}

// The two "  |  " separators are what fitRow later searches for to find the artist and the
// duration.
std::string rowText(const searchRecord& r) {
  return "[" + r.source + "] " + r.title + "  |  " + r.artist + "  |  " +
         formatDuration(r.duration);
}

std::string searchingText(std::chrono::milliseconds elapsed, bool unicode) {
  static const std::vector<std::string_view> dots = {"⠋", "⠙", "⠹", "⠸", "⠼",
                                                     "⠴", "⠦", "⠧", "⠇", "⠏"};
  static const std::vector<std::string_view> bars = {"|", "/", "-", "\\"};
  const auto& frames = unicode ? dots : bars;
  // A negative elapsed time counts as zero, and the frame advances every 100 ms. For example, 1250
  // ms shows frame 12 % 10 = 2 of the dots or 12 % 4 = 0 of the bars, followed by "1 sn".
  const long long ms = std::max<long long>(0, elapsed.count());
  return std::string(frames[static_cast<std::size_t>(ms / 100) % frames.size()]) + " Aranıyor... " +
         std::to_string(ms / 1000) + " sn · Esc: iptal";
}

std::string foundText(std::size_t rows, const std::vector<std::string>& errors) {
  std::string out =
      std::to_string(rows) + " filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. ";
  // Errors follow the fixed sentence, separated from one another by " | "; with no errors the text
  // ends in its trailing space.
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
  // One column is held back for the ellipsis, so a width of 1 yields just "…". Trimming the spaces
  // left by the cut puts the ellipsis right after the last visible character.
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
  // The loop walks back from the end one character at a time with prevChar, so multibyte
  // characters stay whole. It takes characters while their widths total at most cols - 1, leaving
  // the first column for the leading ellipsis; with cols 10, the last 9 columns of the address
  // remain.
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
  // Text that already fits is returned unchanged, source tag included.
  if (displayWidth(text) <= cols) return std::string(text);
  static constexpr std::string_view bar = "  |  ";
  // The duration follows the last separator, and the artist sits between it and the one before. A
  // text with fewer than two separators, or whose only separator is at its very start, is not
  // split as a row.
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
  // The tag is removed only when it has the form "[...] "; otherwise the whole head is kept as the
  // title.
  if (head.starts_with("[")) {
    const std::size_t close = head.find("] ");
    if (close != std::string_view::npos) head.remove_prefix(close + 2);
  }
  // "Artist - Song" says the artist twice; the song's own title is the part after it.
  if (!artist.empty() && head.size() > artist.size() &&
      ascii::lower(head.substr(0, artist.size())) == ascii::lower(artist)) {
    // The match ignores ASCII case and needs a head longer than the artist. The prefix is dropped
    // only when one of the dashes follows with text after it, so a bare "Artist - " keeps the
    // whole head.
    const std::string_view rest = head.substr(artist.size());
    for (std::string_view dash : {" - ", " – ", " — ", ": "})
      if (rest.starts_with(dash) && rest.size() > dash.size()) {
        head = rest.substr(dash.size());
        break;
      }
  }
  // From here the title stays whole while each step tries a shorter line and returns the first one
  // that fits cols.
  const std::string title(head);
  const auto fits = [&](const std::string& s) { return displayWidth(s) <= cols; };
  const std::string tail = std::string(bar) + std::string(length);
  if (!artist.empty()) {
    if (std::string s = title + std::string(bar) + std::string(artist) + tail; fits(s)) return s;
    // A shortened artist is worth showing while three of its letters remain.
    const int room =
        cols - displayWidth(title) - 2 * static_cast<int>(bar.size()) - displayWidth(length);
    // room is what remains for the artist after the title, both separators and the duration. For
    // example, cols 40, a 20-column title and "03:15" leave 40 - 20 - 10 - 5 = 5 columns, so
    // cutPiece shows four columns of the artist and "…".
    if (room >= 4) return title + std::string(bar) + cutPiece(artist, room) + tail;
  }
  // Without the artist the line is "title  |  duration". If that is too wide the title stands
  // alone, and only a title wider than cols is cut.
  if (std::string s = title + tail; fits(s)) return s;
  if (fits(title)) return title;
  return cutPiece(title, cols);
}

// Failed records contribute only their error text; every other record becomes an unselected row,
// in input order. found counts the rows without naming failures, which go into error instead, so
// two failures "a" and "b" give "a | b".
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

// A missing member, or one of another JSON type, reads as an empty string, so one bad field does
// not lose the record.
std::string textMember(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; a string "true" or a number reads as false.
bool boolMember(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

std::vector<searchRecord> parseSearchAnswer(std::string_view body) {
  // With exceptions turned off, malformed text yields a discarded value, which the next line
  // checks.
  const json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    // A body that is not an array becomes one failed record, so collectSearch reports the problem
    // through its error text instead of showing an empty list.
    searchRecord bad;
    bad.failed = true;
    bad.error = "Arama yanıtı okunamadı";
    return {bad};
  }
  std::vector<searchRecord> out;
  for (const auto& item : doc) {
    // Items that are not objects are skipped. An object lacking members is kept with empty
    // strings, and a missing or non-numeric duration stays 0, which shows as "00:00".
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
  // An unreadable status gives nullopt rather than an empty answer, so the caller can tell it
  // apart from an idle service.
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  statusAnswer s;
  s.running = boolMember(doc, "running");
  s.tools = boolMember(doc, "tools");
  // Both tracks and log are optional: a missing member or a non-array value leaves the list empty,
  // and log entries that are not strings are dropped.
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
  // The setup button is offered only to an idle service without tools. Start needs an idle
  // service, the tools and at least one selected row.
  c.setup = !s.running && !s.tools;
  c.start = !s.running && s.tools && anySelected;
  // A search may replace the one still running, so its button stays on meanwhile.
  c.search = s.tools;
  return c;
}

std::string stateText(const statusAnswer& s, const toolsFound& found) {
  // Running takes precedence, so a busy service reads "Çalışıyor" whatever it reports about the
  // tools.
  if (s.running) return "Çalışıyor";
  if (s.tools) return "Hazır";
  // On Linux provisioning fetches yt-dlp only; FFmpeg comes from the system's packages.
  std::string text;
  // The message names whichever tools the local lookup did not find. When both are found but the
  // service still reports no tools, the general message is used.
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

bool batchActive(const statusAnswer& s) {
  // A running service whose rows are all finished, failed or in any status not listed here counts
  // as having no batch; an empty track list is never active.
  return s.running && std::any_of(s.tracks.begin(), s.tracks.end(), [](const trackRow& t) {
           return t.status == rowStatus::waiting || inProgress(t.status);
         });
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
  // join(n) writes the first n pieces, each followed by " ·", and then always the last piece. For
  // example, two optional pieces A and B with the way out Z give " A · B · Z".
  const auto join = [&](std::size_t optional) {
    std::string out;
    for (std::size_t i = 0; i < optional; ++i) out += " " + std::string(pieces[i]) + " ·";
    return out + " " + std::string(pieces.back());
  };
  // Optional pieces are dropped from the end of the list until the line fits. When none are left
  // only the last piece remains, whatever its width.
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
  // Widths below 10 are treated as 10, so wrapping always has room to work.
  cols = std::max(cols, 10);
  std::vector<std::string> out = {"Tuşlar"};
  constexpr int keyWidth = 17;
  // Keys sit in a 17-column gutter with their text beside them only from 37 columns on. Below
  // that, each key gets its own line and its text is indented two spaces. At 60 columns the text
  // wraps at 43.
  const bool beside = cols >= keyWidth + 20;
  for (const auto& [key, what] : keys) {
    if (beside) {
      const auto pieces = wrapText(what, cols - keyWidth);
      for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string l = i == 0 ? std::string(key) : "";
        // Continuation lines start empty and are padded to the same 17 columns, so wrapped text
        // lines up under its first piece.
        l.append(static_cast<std::size_t>(keyWidth - displayWidth(l)), ' ');
        out.push_back(l + pieces[i]);
      }
    } else {
      out.emplace_back(key);
      for (const auto& piece : wrapText(what, cols - 2)) out.push_back("  " + piece);
    }
  }
  for (std::string_view note : notes) {
    // An empty line separates each note from what comes before it.
    out.emplace_back();
    for (auto& piece : wrapText(note, cols)) out.push_back(std::move(piece));
  }
  return out;
}

std::vector<std::string> tooSmallText(int cols, int lines) {
  // Each of the three texts is wrapped separately at max(1, cols), so a zero or negative width
  // still yields lines.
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
  // CR LF separates lines rather than ending them, so an empty list gives an empty string.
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
      // The c < 0x80 test keeps a locale whose isalnum accepts high bytes from letting them
      // through raw. Each byte of a UTF-8 character therefore becomes its own %-escape of two hex
      // digits, so "ç" yields two escapes.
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
  // Fields are joined with '&' in order, and names and values are escaped alike.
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
  // Only selected rows are sent, in list order. Their URLs and texts are joined by newlines at
  // matching positions, and with none selected both fields are empty strings.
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
  // Colour is off when NO_COLOR is non-empty, when the terminal has no colours, or when it has
  // fewer than 8. With 0x1000000 colours or more the screen uses direct RGB, with 256 or more the
  // palette, and otherwise the basic eight.
  if ((noColor && !noColor->empty()) || !hasColours || count < 8) return colourKind::none;
  if (count >= 0x1000000) return colourKind::direct;
  return count >= 256 ? colourKind::palette256 : colourKind::basic;
}

std::vector<std::string> directEntries(const std::string& term, const std::string& colorterm) {
  // Only "truecolor" or "24bit" in COLORTERM counts. An empty TERM, or one that already names a
  // direct entry, gets nothing added.
  if (colorterm != "truecolor" && colorterm != "24bit") return {};
  if (term.empty() || term.find("direct") != std::string::npos) return {};
  // The family is TERM up to its first '-': "xterm-256color" gives "xterm", and a TERM without '-'
  // is its own family.
  const std::string family = term.substr(0, term.find('-'));
  // Terminals that show RGB colours and name themselves so; the desktop terminals built on VTE,
  // Konsole and most others call themselves xterm.
  static const std::vector<std::string> known = {"xterm",   "alacritty", "kitty",  "foot",
                                                 "wezterm", "contour",   "iterm2", "konsole",
                                                 "vte",     "mlterm",    "st"};
  if (std::find(known.begin(), known.end(), family) == known.end()) return {};
  // For xterm only "xterm-direct" is tried; other families try their own entry first, for example
  // "kitty-direct" and then "xterm-direct".
  if (family == "xterm") return {"xterm-direct"};
  return {family + "-direct", "xterm-direct"};
}

int nearest256(unsigned rgb) {
  const int r = rgb >> 16 & 255, g = rgb >> 8 & 255, b = rgb & 255;
  static constexpr int level[6] = {0, 95, 135, 175, 215, 255};
  // The strict < keeps the lower level on a tie; 115 is 20 away from both 95 and 135, so it maps
  // to 95.
  const auto cubeIndex = [&](int v) {
    int best = 0;
    for (int i = 1; i < 6; ++i)
      if (std::abs(level[i] - v) < std::abs(level[best] - v)) best = i;
    return best;
  };
  const auto dist = [&](int r2, int g2, int b2) {
    return (r - r2) * (r - r2) + (g - g2) * (g - g2) + (b - b2) * (b - b2);
  };
  // Each channel maps to its nearest cube level, and the index is 16 + 36r + 6g + b. For 0x808080
  // every channel is 128, whose nearest level is 135 (index 2), giving 16 + 72 + 12 + 2 = 102 at
  // distance 3 × 49 = 147.
  const int ri = cubeIndex(r), gi = cubeIndex(g), bi = cubeIndex(b);
  int best = 16 + 36 * ri + 6 * gi + bi;
  int bestDist = dist(level[ri], level[gi], level[bi]);
  // The grey ramp 232..255 runs from 8 to 238 in steps of 10 and often matches dark tones better.
  for (int i = 0; i < 24; ++i) {
    const int v = 8 + 10 * i;
    // The grey ramp replaces the cube entry only when strictly closer. In the 0x808080 example, v
    // = 128 at i = 12 has distance 0, so the result is 232 + 12 = 244.
    if (const int d = dist(v, v, v); d < bestDist) {
      bestDist = d;
      best = 232 + i;
    }
  }
  return best;
}

std::string chooseMusicFolder(const std::string& userDirOutput, const std::string& home) {
  // Trailing line breaks from the tool's output are removed first, so empty output, or output that
  // is only a newline, falls through to the home folder.
  std::string dir = userDirOutput;
  while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r')) dir.pop_back();
  const auto bare = [](std::string p) {
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
  };
  // Only an absolute path that is not the home folder is accepted; trailing slashes are ignored in
  // the comparison, so "/home/a/" equals "/home/a".
  if (!dir.empty() && dir.front() == '/' && bare(dir) != bare(home)) return dir;
  // Without a home folder the relative "Music" is returned. A home of "/" gives "/Music" rather
  // than "//Music".
  if (home.empty()) return "Music";
  return bare(home) == "/" ? "/Music" : bare(home) + "/Music";
}

}  // namespace term
