#include "search/search.h"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <optional>

#include "base/ascii.h"
#include "base/json.h"
#include "base/utf8.h"
#include "platform/process.h"
#include "platform/socket.h"
#include "search/filter.h"
#include "search/text.h"
#include "product/locator.h"

namespace {

// YouTube's watch page up to and including its video key; a hit's id completes the address.
constexpr std::string_view watchPagePrefix = "https://www.youtube.com/watch?v=";

// ---- line decoding -----------------------------------------------------------------------------

enum field {
  fTitle,
  fTrack,
  fArtist,
  fURL,
  fWeb,
  fID,
  fUploader,
  fDuration,
  fLive,
  fLiveStatus,
  fieldCount
};
enum class kind { text, number, flag, other };

struct member {
  std::string_view name;
  kind type;
};

constexpr member members[fieldCount] = {
    {"title", kind::text},       {"track", kind::text},       {"artist", kind::text},
    {"url", kind::text},         {"webpage_url", kind::text}, {"id", kind::text},
    {"uploader", kind::text},    {"duration", kind::number},  {"is_live", kind::flag},
    {"live_status", kind::text},
};

// Whether a member name equals one of our (lowercase ASCII) names under simple case folding,
// of which only ASCII letters, the Kelvin sign and the long s can reach an ASCII letter.
bool foldEquals(std::string_view name, std::string_view ours) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < name.size(); ++j) {
    if (j == ours.size()) return false;
    const utf8::rune r = utf8::decode(name, i);
    i += r.size;
    char32_t c = r.cp;
    if (c >= 'A' && c <= 'Z')
      c += 'a' - 'A';
    else if (c == 0x212A)
      c = 'k';  // KELVIN SIGN
    else if (c == 0x017F)
      c = 's';  // LATIN SMALL LETTER LONG S
    if (c != static_cast<unsigned char>(ours[j])) return false;
  }
  return j == ours.size();
}

constexpr std::size_t longestName = [] {
  std::size_t n = 0;
  for (const member& m : members) n = std::max(n, m.name.size());
  return n;
}();

// Our member names by length, at most two of each, so that a name is held against two at most:
// a line has some fifty members, and all but a few are none of ours.
constexpr auto namesOfLength = [] {
  std::array<std::array<int, 2>, longestName + 1> t{};
  for (auto& candidates : t) candidates = {-1, -1};
  for (int f = 0; f < fieldCount; ++f) {
    auto& candidates = t[members[f].name.size()];
    if (candidates[1] >= 0) throw "three of our names share a length";  // stops the compiler
    candidates[candidates[0] < 0 ? 0 : 1] = f;
  }
  return t;
}();

// The field an exactly named member fills; -1 for the members we ignore.
int exactField(std::string_view name) {
  if (name.size() > longestName) return -1;
  for (const int f : namesOfLength[name.size()]) {
    if (f >= 0 && members[f].name == name) return f;
  }
  return -1;
}

constexpr bool startsOneOfOurs(char c) {
  for (const member& m : members) {
    if (m.name[0] == c) return true;
  }
  return false;
}
// The two letters beyond ASCII that fold to an ASCII letter, the Kelvin sign and the long s.
static_assert(!startsOneOfOurs('k') && !startsOneOfOurs('s'));

// The field a member fills whose name matches one of ours only without regard to case; -1 for
// none. Only a name with an uppercase or a non-ASCII letter can, and only when it starts with
// the first letter of one of ours, in either case.
int foldedField(std::string_view name) {
  if (name.empty()) return -1;
  const char first = name[0] >= 'A' && name[0] <= 'Z' ? char(name[0] + ('a' - 'A')) : name[0];
  if (!startsOneOfOurs(first)) return -1;
  const bool plain = std::none_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80;
  });
  if (plain) return -1;
  for (int f = 0; f < fieldCount; ++f) {
    if (foldEquals(name, members[f].name)) return f;
  }
  return -1;
}

// The value of the \u escape at `at`, or -1 when there is none.
int escapeAt(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  int v = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const char c = s[k];
    const int d = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A line the parser refused, with what we forgive made valid, for a second reading; nullopt
// when there is nothing to forgive.
//   - Each invalid UTF-8 byte becomes U+FFFD, as every text we answer shows it anyway, so that
//     one bad byte in a title does not cost the whole hit.
//   - So does each \u escape of a surrogate that pairs with nothing: Python's encoder, yt-dlp's,
//     writes text that came from undecodable bytes that way, and the grammar allows it.
//   - An integer of 19 digits or more gets the fraction ".0": the parser refuses integers beyond
//     64 bits, and as a floating-point number it reads to the same value anyway.
std::optional<std::string> repairLine(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  bool changed = false;
  bool inString = false;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (static_cast<unsigned char>(c) >= 0x80) {
      const utf8::rune r = utf8::decode(s, i);
      if (r.cp == utf8::invalid) {
        out += "\xEF\xBF\xBD";
        changed = true;
      } else {
        out.append(s, i, r.size);
      }
      i += r.size;
    } else if (inString && c == '\\') {
      const int u = escapeAt(s, i);
      const int next = escapeAt(s, i + 6);
      if (u >= 0xD800 && u <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
        out.append(s, i, 12);
        i += 12;
      } else if (u >= 0xD800 && u <= 0xDFFF) {
        out += "\\ufffd";
        changed = true;
        i += 6;
      } else {
        // Any other escape: its second character, if ASCII, is never the string's end.
        out += c;
        ++i;
        if (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) out += s[i++];
      }
    } else if (c == '"') {
      inString = !inString;
      out += c;
      ++i;
    } else if (!inString && (c == '-' || isDigit(c))) {
      const std::size_t from = i + (c == '-');
      std::size_t j = from;
      while (j < s.size() && isDigit(s[j])) ++j;
      const std::size_t digits = j - from;
      bool integer = true;
      if (j < s.size() && s[j] == '.') {
        integer = false;
        for (++j; j < s.size() && isDigit(s[j]);) ++j;
      }
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        integer = false;
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        while (j < s.size() && isDigit(s[j])) ++j;
      }
      out.append(s, i, j - i);
      if (integer && digits >= 19 && s[from] != '0') {
        out += ".0";
        changed = true;
      }
      i = j;
    } else {
      out += c;
      ++i;
    }
  }
  if (!changed) return std::nullopt;
  return out;
}

// The duplicate key of a hit. The query's own words in front of or behind the key say nothing
// about which piece it is ("Grup Örnek - Yağmur Sonrası" for the query "Grup Örnek").
std::string hitKey(const searchEntry& e, const std::string& qn) {
  const std::string& name = e.Track.empty() ? e.Title : e.Track;
  std::string key = musicKey(name, e.Artist);
  if (key.size() > qn.size() && key.starts_with(qn) && key[qn.size()] == ' ')
    key = std::string(ascii::trim(std::string_view(key).substr(qn.size()), " "));
  if (key.size() > qn.size() && key.compare(key.size() - qn.size(), qn.size(), qn) == 0 &&
      key[key.size() - qn.size() - 1] == ' ')
    key = std::string(ascii::trim(std::string_view(key).substr(0, key.size() - qn.size()), " "));
  if (key.empty()) key = norm(name);
  return key;
}

// What kind a parsed value is to our members; objects and arrays are of a kind none of them has.
kind kindOf(simdjson::dom::element_type type) {
  using t = simdjson::dom::element_type;
  switch (type) {
    case t::STRING: return kind::text;
    case t::INT64:
    case t::UINT64:
    case t::DOUBLE: return kind::number;
    case t::BOOL: return kind::flag;
    default: return kind::other;
  }
}

// Fills `e` from the members of a parsed line; false when the line is no object or a known
// member has the wrong kind.
bool fillEntry(simdjson::dom::element root, searchEntry& e) {
  simdjson::dom::object object;
  if (root.get_object().get(object)) return false;
  // The value each field takes, seen through the parser's own storage until it is copied.
  struct found {
    bool present = false;
    bool wrongKind = false;
    std::string_view text;
    double number = 0;
    bool flag = false;
  };
  found exact[fieldCount], anyCase[fieldCount];
  for (const auto [name, value] : object) {
    int f = exactField(name);
    found* s = f >= 0 ? &exact[f] : (f = foldedField(name)) >= 0 ? &anyCase[f] : nullptr;
    if (!s) continue;
    // Every member of the name counts: the last value given wins, null is of every kind and
    // leaves the field as it was, and one value of the wrong kind spoils the line.
    s->present = true;
    const simdjson::dom::element_type type = value.type();
    if (type == simdjson::dom::element_type::NULL_VALUE) continue;
    if (kindOf(type) != members[f].type) {
      s->wrongKind = true;
      continue;
    }
    switch (members[f].type) {
      case kind::text: s->text = value.get_string().value_unsafe(); break;
      case kind::number: s->number = value.get_double().value_unsafe(); break;
      case kind::flag: s->flag = value.get_bool().value_unsafe(); break;
      case kind::other: break;
    }
  }

  std::string* texts[fieldCount] = {&e.Title, &e.Track,    &e.Artist, &e.URL,  &e.Web,
                                    &e.ID,    &e.Uploader, nullptr,   nullptr, &e.LiveStatus};
  // An exactly named member wins over any that differs only in letter case.
  const auto chosen = [&](int f) -> const found& {
    return exact[f].present ? exact[f] : anyCase[f];
  };
  for (int f = 0; f < fieldCount; ++f) {
    if (chosen(f).wrongKind) return false;  // before any field is touched
  }
  for (int f = 0; f < fieldCount; ++f) {
    const found& s = chosen(f);
    if (!s.present) continue;
    if (texts[f]) {
      texts[f]->assign(s.text);
    } else if (f == fDuration) {
      e.Duration = s.number;
    } else {
      e.Live = s.flag;
    }
  }
  return true;
}

void collectLine(entryDecoder& decoder, std::string_view line, const std::string& source,
                 const searchQuery& query, resultList& list) {
  searchEntry e;
  if (!decoder.decode(line, e)) return;
  if (e.Live || e.LiveStatus == "is_live" || e.LiveStatus == "is_upcoming") return;

  std::string& shownArtist = e.Artist.empty() ? e.Uploader : e.Artist;
  const filterResult f = filterMusic(e.Title, shownArtist, query.q, query.strict, e.Duration);
  if (!f.accepted) return;

  std::string address = e.Web.empty() ? e.URL : e.Web;
  // Flat YouTube listings may give a bare id or a relative address; the watch page always works.
  if (source != "SoundCloud" && !address.starts_with("https://"))
    address = std::string(watchPagePrefix) + e.ID;
  if (!address.starts_with("https://")) return;

  musicItem item;
  item.Key = hitKey(e, query.qn);
  item.Title = std::move(e.Title);
  item.URL = std::move(address);
  item.Artist = std::move(shownArtist);
  item.Duration = e.Duration;
  item.Score = f.score;
  item.Source = source;
  list.add(std::move(item));
}

}  // namespace

struct entryDecoder::impl {
  simdjson::dom::parser parser;
  std::string padded;  // the text being parsed, with the room behind it the parser reads into

  simdjson::error_code parse(std::string_view text, simdjson::dom::element& root) {
    if (padded.capacity() < text.size() + simdjson::SIMDJSON_PADDING)
      padded.reserve(text.size() + simdjson::SIMDJSON_PADDING);
    padded.assign(text);
    simdjson::error_code err = parser.parse(padded.data(), padded.size(), false).get(root);
    if (err == simdjson::DEPTH_ERROR && parser.allocate(std::max(parser.capacity(), text.size()),
                                                        text.size() / 2 + 2) == simdjson::SUCCESS) {
      // JSON sets no depth limit: allow as deep as the text can nest.
      err = parser.parse(padded.data(), padded.size(), false).get(root);
    }
    return err;
  }
};

entryDecoder::entryDecoder() : impl_(std::make_unique<impl>()) {}
entryDecoder::~entryDecoder() = default;

bool entryDecoder::decode(std::string_view line, searchEntry& e) {
  // A byte-order mark in front is allowed, as JSON readers commonly do.
  if (line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
  simdjson::dom::element root;
  if (impl_->parse(line, root) == simdjson::SUCCESS) return fillEntry(root, e);
  // Looking for what to forgive only after a refusal keeps the scan off the common path.
  const std::optional<std::string> fixed = repairLine(line);
  return fixed && impl_->parse(*fixed, root) == simdjson::SUCCESS && fillEntry(root, e);
}

bool decodeEntry(std::string_view line, searchEntry& e) {
  entryDecoder decoder;
  return decoder.decode(line, e);
}

void resultList::add(musicItem item) {
  const auto [it, inserted] = index_.try_emplace(item.Key, items_.size());
  if (inserted) {
    items_.push_back(std::move(item));
  } else if (item.Score > items_[it->second].Score) {
    items_[it->second] = std::move(item);
  }
}

std::vector<musicItem> resultList::ranked() && {
  std::stable_sort(items_.begin(), items_.end(),
                   [](const musicItem& a, const musicItem& b) { return a.Score > b.Score; });
  index_.clear();
  return std::move(items_);
}

hitReader::hitReader(entryDecoder& decoder, std::string source, const searchQuery& query,
                     resultList& list, std::size_t maxLine)
    : decoder_(decoder),
      source_(std::move(source)),
      query_(query),
      list_(list),
      maxLine_(maxLine) {}

void hitReader::feed(std::string_view bytes) {
  for (;;) {
    const std::size_t nl = bytes.find('\n');
    if (nl == std::string_view::npos) return keep(bytes);
    if (pending_.empty() && !skipping_) {
      line(bytes.substr(0, nl));  // whole in this piece: no copy
    } else {
      keep(bytes.substr(0, nl));
      if (!skipping_) line(pending_);
      pending_.clear();
      skipping_ = false;
    }
    bytes.remove_prefix(nl + 1);
  }
}

void hitReader::finish() {
  if (!skipping_) line(pending_);
  pending_.clear();
  skipping_ = false;
}

void hitReader::line(std::string_view text) {
  if (text.size() > maxLine_) return;
  collectLine(decoder_, text, source_, query_, list_);
}

void hitReader::keep(std::string_view part) {
  if (skipping_) return;
  if (pending_.size() + part.size() > maxLine_) {
    skipping_ = true;
    std::string().swap(pending_);
    return;
  }
  pending_.append(part);
}

void collectHits(std::string_view output, const std::string& source, const searchQuery& query,
                 resultList& list) {
  entryDecoder decoder;
  hitReader reader(decoder, source, query, list);
  reader.feed(output);
  reader.finish();
}

std::string encodeItems(const std::vector<musicItem>& items) {
  json::writer w;
  w.beginArray();
  for (const musicItem& m : items) {
    w.beginObject()
        .key("title")
        .value(m.Title)
        .key("url")
        .value(m.URL)
        .key("artist")
        .value(m.Artist)
        .key("duration")
        .value(m.Duration)
        .key("key")
        .value(m.Key)
        .key("score")
        .value(m.Score)
        .key("source")
        .value(m.Source)
        .endObject();
  }
  w.endArray();
  return std::move(w).finish();
}

void search(const http::request& req, http::response& res, const searchLimits& limits) {
  if (req.method != "POST") return res.error(405, "POST");

  const std::string rawQuery = req.formValue("q");
  const std::string_view q = utf8::trimSpace(rawQuery);
  if (q.empty() || q.size() > limits.maxQueryBytes) return res.error(400, "Arama metni geçersiz");

  const std::string ytdlp = tool("yt-dlp");
  if (ytdlp.empty()) return res.error(400, "Önce motorları hazırlayın");

  const searchQuery query{std::string(q), norm(q), req.formValue("strict") != "no"};
  const std::string choice = req.formValue("source");
  const std::vector<std::string> sources = choice == "Her ikisi"
                                               ? std::vector<std::string>{"YouTube", "SoundCloud"}
                                               : std::vector<std::string>{choice};

  std::optional<plat::socketHandle> client;
  if (req.socket >= 0) client = req.socket;

  entryDecoder decoder;  // one parser for every line of every source
  resultList list;
  std::size_t failed = 0;
  for (const std::string& source : sources) {
    const char* prefix = source == "SoundCloud" ? "scsearch60:" : "ytsearch60:";
    const std::vector<std::string> args = {"--ignore-config",
                                           "--flat-playlist",
                                           "--dump-json",
                                           "--skip-download",
                                           "--socket-timeout",
                                           "15",
                                           "--",
                                           prefix + query.q};
    // Lines are decoded while the tool runs, so the answer is ready as soon as the last one ends.
    hitReader reader(decoder, source, query, list, limits.maxLine);
    // The limit counts from just before the start; a client that has left stops the run too, and
    // keeps a later source from starting at all.
    const auto deadline = std::chrono::steady_clock::now() + limits.perSource;
    const plat::collected run =
        plat::runCollected(ytdlp, args,
                           {.deadline = deadline,
                            .watch = client,
                            .sink = [&](std::string_view bytes) { reader.feed(bytes); },
                            .maxOutput = limits.maxOutput,
                            .pathVar = toolSearchPath()});
    // Hits printed before a failure, a kill or the output cap are as good as any.
    reader.finish();
    if (run.startFailed || run.killed || run.status.failed) ++failed;
  }

  if (list.empty() && failed == sources.size())
    return res.error(502, "Arama başarısız: kaynak bağlantısını kontrol edin.");
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.text(encodeItems(std::move(list).ranked()));
}
