#include "search/search.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/json.h"
#include "app/utf8.h"
#include "platform/platform.h"
#include "search/filter.h"
#include "search/text.h"
#include "tools/endpoints.h"
#include "tools/locator.h"

namespace {

// ---- line decoding -----------------------------------------------------------------------------

enum field { fTitle, fTrack, fArtist, fURL, fWeb, fID, fUploader, fDuration, fLive, fLiveStatus,
             fieldCount };
enum class kind { text, number, flag };

struct member {
  std::string_view name;
  kind type;
};

constexpr member members[fieldCount] = {
    {"title", kind::text},       {"track", kind::text},    {"artist", kind::text},
    {"url", kind::text},         {"webpage_url", kind::text}, {"id", kind::text},
    {"uploader", kind::text},    {"duration", kind::number}, {"is_live", kind::flag},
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
    if (c >= 'A' && c <= 'Z') c += 'a' - 'A';
    else if (c == 0x212A) c = 'k';  // KELVIN SIGN
    else if (c == 0x017F) c = 's';  // LATIN SMALL LETTER LONG S
    if (c != static_cast<unsigned char>(ours[j])) return false;
  }
  return j == ours.size();
}

// What the members matching one field gave it.
struct slot {
  bool present = false;
  bool wrongKind = false;
  std::string text;
  double number = 0;
  bool flag = false;
};

// Picks the members we read out of one top-level object without building the whole document:
// a yt-dlp line is about 1.5 KB, of which we keep a few short texts.
class entrySax {
 public:
  using json = nlohmann::json;

  bool null() { return scalar([](slot&) { return true; }); }
  bool boolean(bool v) {
    return scalar([&](slot& s) {
      s.flag = v;
      return type_ == kind::flag;
    });
  }
  bool number_integer(json::number_integer_t v) { return number(static_cast<double>(v)); }
  bool number_unsigned(json::number_unsigned_t v) { return number(static_cast<double>(v)); }
  bool number_float(json::number_float_t v, const json::string_t&) { return number(v); }
  bool string(json::string_t& v) {
    return scalar([&](slot& s) {
      if (type_ != kind::text) return false;
      s.text = std::move(v);
      return true;
    });
  }
  bool binary(json::binary_t&) { return false; }  // not produced by text JSON
  bool start_object(std::size_t) { return open(); }
  bool start_array(std::size_t) {
    if (depth_ == 0) return false;  // the line must be one object
    return open();
  }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(json::string_t& name) {
    pending_ = nullptr;
    if (depth_ != 1) return true;
    for (int f = 0; f < fieldCount; ++f) {
      if (members[f].name == name) return expect(exact_[f], members[f].type);
    }
    for (int f = 0; f < fieldCount; ++f) {
      if (foldEquals(name, members[f].name)) return expect(anyCase_[f], members[f].type);
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  // After a successful parse: fills `e`, false when a field's member had the wrong kind.
  bool fill(searchEntry& e) {
    std::string* texts[fieldCount] = {&e.Title, &e.Track, &e.Artist, &e.URL, &e.Web, &e.ID,
                                      &e.Uploader, nullptr, nullptr, &e.LiveStatus};
    // An exactly named member wins over any that differs only in letter case.
    const auto chosen = [&](int f) -> slot& { return exact_[f].present ? exact_[f] : anyCase_[f]; };
    for (int f = 0; f < fieldCount; ++f) {
      if (chosen(f).wrongKind) return false;  // before any field is touched
    }
    for (int f = 0; f < fieldCount; ++f) {
      slot& s = chosen(f);
      if (!s.present) continue;
      if (texts[f]) {
        *texts[f] = std::move(s.text);
      } else if (f == fDuration) {
        e.Duration = s.number;
      } else {
        e.Live = s.flag;
      }
    }
    return true;
  }

 private:
  bool expect(slot& s, kind type) {
    pending_ = &s;
    type_ = type;
    return true;
  }

  // A scalar value: only the value of a known member at the top level is kept; null is of every
  // kind and leaves the field as it was.
  template <class Set>
  bool scalar(Set set) {
    if (depth_ == 0) return false;
    if (depth_ == 1 && pending_) {
      pending_->present = true;
      if (!set(*pending_)) pending_->wrongKind = true;
      pending_ = nullptr;
    }
    return true;
  }
  bool number(double v) {
    return scalar([&](slot& s) {
      s.number = v;
      return type_ == kind::number;
    });
  }
  bool open() {
    if (depth_ == 1 && pending_) {  // an object or array is no kind any of our members has
      pending_->present = true;
      pending_->wrongKind = true;
      pending_ = nullptr;
    }
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  slot* pending_ = nullptr;
  kind type_ = kind::text;
  slot exact_[fieldCount];
  slot anyCase_[fieldCount];
};

// Invalid UTF-8 bytes become U+FFFD, as every text we answer shows them anyway, so that one bad
// byte in a title does not cost the whole hit.
std::optional<std::string> replaceInvalid(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size()) {
    if (static_cast<unsigned char>(line[i]) < 0x80) {
      ++i;
      continue;
    }
    const utf8::rune r = utf8::decode(line, i);
    if (r.cp == utf8::invalid) break;
    i += r.size;
  }
  if (i == line.size()) return std::nullopt;
  std::string out(line.substr(0, i));
  while (i < line.size()) {
    const utf8::rune r = utf8::decode(line, i);
    if (r.cp == utf8::invalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(line, i, r.size);
    }
    i += r.size;
  }
  return out;
}

std::string_view trimSpaces(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// The duplicate key of a hit. The query's own words in front of or behind the key say nothing
// about which piece it is ("Grup Örnek - Yağmur Sonrası" for the query "Grup Örnek").
std::string hitKey(const searchEntry& e, const std::string& qn) {
  const std::string& name = e.Track.empty() ? e.Title : e.Track;
  std::string key = musicKey(name, e.Artist);
  if (key.size() > qn.size() && key.starts_with(qn) && key[qn.size()] == ' ')
    key = std::string(trimSpaces(std::string_view(key).substr(qn.size())));
  if (key.size() > qn.size() && key.compare(key.size() - qn.size(), qn.size(), qn) == 0 &&
      key[key.size() - qn.size() - 1] == ' ')
    key = std::string(trimSpaces(std::string_view(key).substr(0, key.size() - qn.size())));
  if (key.empty()) key = norm(name);
  return key;
}

void collectLine(std::string_view line, const std::string& source, const searchQuery& query,
                 resultList& list) {
  searchEntry e;
  if (!decodeEntry(line, e)) return;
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

namespace {

bool parseEntry(std::string_view line, searchEntry& e) {
  entrySax sax;
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(line.data(), line.data() + line.size(), &sax);
  } catch (...) {  // the reader reports through parse_error; this only guards the boundary
    ok = false;
  }
  return ok && sax.fill(e);
}

}  // namespace

bool decodeEntry(std::string_view line, searchEntry& e) {
  if (parseEntry(line, e)) return true;
  // The reader refuses invalid UTF-8; looking for it only after a refusal keeps the scan off
  // the common path.
  const std::optional<std::string> clean = replaceInvalid(line);
  return clean && parseEntry(*clean, e);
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

void collectHits(std::string_view output, const std::string& source, const searchQuery& query,
                 resultList& list) {
  for (std::size_t b = 0; b <= output.size();) {
    std::size_t e = output.find('\n', b);
    if (e == std::string_view::npos) e = output.size();
    collectLine(output.substr(b, e - b), source, query, list);
    b = e + 1;
  }
}

std::string encodeItems(const std::vector<musicItem>& items) {
  json::writer w;
  w.beginArray();
  for (const musicItem& m : items) {
    w.beginObject()
        .key("title").value(m.Title)
        .key("url").value(m.URL)
        .key("artist").value(m.Artist)
        .key("duration").value(m.Duration)
        .key("key").value(m.Key)
        .key("score").value(m.Score)
        .key("source").value(m.Source)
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
  const std::vector<std::string> sources =
      choice == "Her ikisi" ? std::vector<std::string>{"YouTube", "SoundCloud"}
                            : std::vector<std::string>{choice};

  std::optional<plat::socketHandle> client;
  if (req.socket >= 0) client = req.socket;

  resultList list;
  std::size_t failed = 0;
  for (const std::string& source : sources) {
    const char* prefix = source == "SoundCloud" ? "scsearch60:" : "ytsearch60:";
    const std::vector<std::string> args = {
        "--ignore-config", "--flat-playlist", "--dump-json", "--skip-download",
        "--socket-timeout", "15", "--", prefix + query.q};
    // The limit counts from just before the start; a client that has left stops the run too, and
    // keeps a later source from starting at all.
    const auto deadline = std::chrono::steady_clock::now() + limits.perSource;
    const plat::collected run = plat::runCollected(ytdlp, args, deadline, client);
    if (run.startFailed || run.killed || run.status.failed) ++failed;
    // Hits printed before a failure or a kill are as good as any.
    collectHits(run.output, source, query, list);
  }

  if (list.empty() && failed == sources.size())
    return res.error(502, "Arama başarısız: kaynak bağlantısını kontrol edin.");
  res.setHeader("Content-Type", "application/json; charset=utf-8");
  res.text(encodeItems(std::move(list).ranked()));
}
