#include "search/decode.h"

#include <simdjson.h>

#include <algorithm>
#include <optional>

#include "base/ascii.h"
#include "base/utf8.h"

namespace {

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
