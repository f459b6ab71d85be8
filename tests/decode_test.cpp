// The decoding of single lines of yt-dlp's flat listing: what is accepted, what is forgiven, and
// that a decoder kept for many lines reads each as a fresh one would.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "search/decode.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using json = nlohmann::ordered_json;

// A decoder of its own for each line, and one kept for every line, as the route keeps one.
struct reader {
  // Labels each failure message, so a mismatch tells which of the two readers produced it.
  const char* name;
  // Same signature as decodeEntry: returns whether the line is accepted and fills the entry only
  // for the checks that follow an acceptance.
  bool (*decode)(std::string_view, searchEntry&);
};
// The decoder is static, so one object reads every line of the table in order and whatever an
// earlier case leaves in it is present when the next case is read.
bool decodeWithOneDecoder(std::string_view line, searchEntry& e) {
  static entryDecoder decoder;
  return decoder.decode(line, e);
}
// Each reader runs the whole table in turn, fresh first, so the kept one meets rejected and
// accepted lines mixed in table order.
const reader readers[] = {{"fresh", decodeEntry}, {"kept", decodeWithOneDecoder}};

// Opens `depth` brackets and then closes them all, e.g. nested(3) is "[[[]]]", a valid array
// nested `depth` deep.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(SearchLines, Decoding) {
  // `ok` is the expected acceptance; `title` and `duration` are checked only when the line is
  // accepted, and their defaults, an empty text and zero, are what a member that is absent or null
  // leaves.
  struct lineCase {
    const char* what;
    std::string line;
    bool ok;
    std::string title = "";
    double duration = 0;
  };
  // The UTF-8 bytes of U+FFFD, the replacement character; each byte or lone surrogate that cannot
  // be read as text becomes one of them.
  const std::string fffd = "\xEF\xBF\xBD";
  // Syntax faults and a wrong kind under a known name reject the line. Nulls, unknown members of
  // any kind, other letter cases of a name, a leading byte-order mark, bad UTF-8 inside texts,
  // lone surrogates and huge integers are forgiven. When both an exact and another-case spelling
  // appear, the exact one decides.
  const lineCase cases[] = {
      {"plain", R"({"title":"Gece","duration":245})", true, "Gece", 245},
      {"white space around, CR at the end", " \t{\"title\":\"Gece\"}\r", true, "Gece"},
      {"white space inside", "{ \"title\" :\t\"Gece\" ,\r\n\"duration\" : 1 }", true, "Gece", 1},
      {"empty line", "", false},
      {"white space only", " \r", false},
      {"not an object", R"(["title"])", false},
      {"a bare string", R"("Gece")", false},
      {"null", "null", false},
      {"trailing text", R"({"title":"Gece"} x)", false},
      {"two objects", R"({"title":"Gece"}{"title":"Ay"})", false},
      {"cut off", R"({"title":"Gece","dura)", false},
      {"trailing comma", R"({"title":"Gece",})", false},
      {"single quotes", R"({'title':'Gece'})", false},
      {"control character in a text", "{\"title\":\"Ge\tce\"}", false},
      {"unknown escape", R"({"title":"Ge\qce"})", false},
      {"leading zero", R"({"title":"Gece","view_count":012})", false},
      {"text for duration", R"({"title":"Gece","duration":"245"})", false},
      {"number for title", R"({"title":5})", false},
      {"object for title", R"({"title":{"a":1}})", false},
      {"array for id", R"({"title":"Gece","id":["x"]})", false},
      {"number for is_live", R"({"title":"Gece","is_live":1})", false},
      {"bool for live_status", R"({"title":"Gece","live_status":true})", false},
      {"null members are empty", R"({"title":null,"duration":null,"is_live":null})", true, "", 0},
      {"wrong kinds of unknown members", R"({"title":"Gece","view_count":"x","tags":{}})", true,
       "Gece"},
      {"nested known names are ignored", R"({"x":{"title":5},"title":"Gece"})", true, "Gece"},
      {"member names without regard to case", R"({"TITLE":"Gece","Duration":245})", true, "Gece",
       245},
      {"the exact name wins wherever it stands", R"({"title":"Gece","Title":"Ay"})", true, "Gece"},
      {"the exact name wins, later too", R"({"TITLE":"Ay","title":"Gece"})", true, "Gece"},
      {"a wrong kind under an unused name", R"({"Duration":"x","duration":60})", true, "", 60},
      {"a null exact name still wins", R"({"title":null,"TITLE":5})", true, ""},
      {"the last of one name wins", R"({"title":"Ay","title":"Gece"})", true, "Gece"},
      {"the last of names in other cases wins", R"({"TITLE":"Ay","Title":"Gece"})", true, "Gece"},
      {"a later null keeps the value", R"({"title":"Gece","title":null})", true, "Gece"},
      {"a wrong kind spoils a repeated name", R"({"title":"Gece","title":5})", false},
      {"a wrong kind before the value too", R"({"title":5,"title":"Gece"})", false},
      {"integer duration", R"({"duration":300})", true, "", 300},
      {"fractional duration", R"({"duration":245.25})", true, "", 245.25},
      {"exponent duration", R"({"duration":2.5E2})", true, "", 250},
      {"negative zero", R"({"duration":-0})", true, "", 0},
      {"largest 64-bit integer", R"({"duration":18446744073709551615})", true, "",
       18446744073709551615.0},
      {"huge integer duration", R"({"duration":184467440737095516160})", true, "",
       184467440737095516160.0},
      {"huge negative integer", R"({"duration":-92233720368547758080})", true, "",
       -92233720368547758080.0},
      {"huge integer in an ignored member",
       R"({"title":"Gece","view_count":123456789012345678901234567890})", true, "Gece"},
      {"out of range duration", R"({"title":"Gece","duration":1e400})", false},
      {"out of range in an ignored member", R"({"title":"Gece","x":-1e400})", false},
      {"an integer too long for any number",
       "{\"title\":\"Gece\",\"x\":1" + std::string(400, '0') + "}", false},
      {"too small to tell from zero", R"({"duration":1e-400})", true, "", 0},
      {"negative duration", R"({"duration":-1e308})", true, "", -1e308},
      {"escapes", R"({"title":"G\u00e9ce \ud83c\udfb5"})", true, "Géce 🎵"},
      {"an escaped backslash before u", R"({"title":"G\\ud800"})", true, "G\\ud800"},
      {"NUL escaped", R"({"title":"G\u0000ce"})", true, std::string("G\0ce", 4)},
      {"byte-order mark in front", "\xEF\xBB\xBF{\"title\":\"Gece\"}", true, "Gece"},
      {"byte-order mark after white space", " \xEF\xBB\xBF{\"title\":\"Gece\"}", false},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"title\":\"Gece\"}", false},
      {"deeper than 1024 in an ignored member", R"({"title":"Gece","x":)" + nested(3000) + "}",
       true, "Gece"},
      {"invalid UTF-8 in a title",
       "{\"title\":\"Ge\xff"
       "ce\"}",
       true, "Ge" + fffd + "ce"},
      {"an encoded surrogate in a title",
       "{\"title\":\"Ge\xED\xA0\x80"
       "ce\"}",
       true, "Ge" + fffd + fffd + fffd + "ce"},
      {"invalid UTF-8 in a member name", "{\"title\":\"Gece\",\"x\xff\":1}", true, "Gece"},
      {"invalid UTF-8 outside texts", "{\"title\":\"Gece\"}\xff", false},
      // Python's encoder writes text from undecodable bytes as lone surrogates.
      {"lone high surrogate in the title", R"({"title":"Ge\ud800ce"})", true, "Ge" + fffd + "ce"},
      {"lone low surrogate in the title", R"({"title":"Ge\udc80ce"})", true, "Ge" + fffd + "ce"},
      {"reversed pair in the title", R"({"title":"Ge\udc80\ud800ce"})", true,
       "Ge" + fffd + fffd + "ce"},
      {"high surrogate at the end", R"({"title":"Gece\uD800"})", true, "Gece" + fffd},
      {"high before another high", R"({"title":"\ud800\ud83c\udfb5"})", true, fffd + "🎵"},
      {"high before a plain escape", R"({"title":"\ud800\u0041"})", true, fffd + "A"},
      {"lone surrogate in an ignored member", R"({"title":"Gece","description":"x \udc80 y"})",
       true, "Gece"},
      {"lone surrogate in a member name", R"({"ti\ud800tle":"Ay","title":"Gece"})", true, "Gece"},
      {"lone surrogate and a syntax fault", R"({"title":"\ud800",})", false},
      {"every repair at once",
       "\xEF\xBB\xBF{\"title\":\"\xC0\\udc80\",\"duration\":123456789012345678901,\"x\":"
       "\"\\ud800\"}",
       true, fffd + fffd, 123456789012345678901.0},
  };
  // Both readers must give identical results for each case; the kept reader also proves that
  // earlier lines, accepted or not, change nothing.
  for (const reader& r : readers) {
    for (const auto& c : cases) {
      searchEntry e;
      const bool ok = r.decode(c.line, e);
      EXPECT_EQ(ok, c.ok) << r.name << ": " << c.what;
      // When the acceptance differs, the EXPECT above has already reported it, and there are no
      // fields worth comparing.
      if (!ok || !c.ok) continue;
      EXPECT_EQ(e.Title, c.title) << r.name << ": " << c.what;
      EXPECT_EQ(e.Duration, c.duration) << r.name << ": " << c.what;
    }

    // Every field from its member; the Kelvin sign folds with k in a member name too.
    searchEntry e;
    ASSERT_TRUE(
        r.decode(R"({"title":"T","TRAC)"
                 "\u212A"
                 R"(":"K","artist":"A","url":"U","webpage_url":"W","id":"I",)"
                 R"("uploader":"P","duration":61.5,"is_live":true,"live_status":"was_live"})",
                 e))
        << r.name;
    // Each expected value is a distinct letter, so a member stored in the wrong field shows up as
    // a mismatch.
    EXPECT_EQ(e.Title, "T");
    EXPECT_EQ(e.Track, "K");
    EXPECT_EQ(e.Artist, "A");
    EXPECT_EQ(e.URL, "U");
    EXPECT_EQ(e.Web, "W");
    EXPECT_EQ(e.ID, "I");
    EXPECT_EQ(e.Uploader, "P");
    EXPECT_EQ(e.Duration, 61.5);
    EXPECT_TRUE(e.Live);
    EXPECT_EQ(e.LiveStatus, "was_live");
  }
}

// Lines for decoders to disagree on, if they can: yt-dlp's own, small ones built from the pieces
// that decide acceptance, and both of those damaged at random. The seed is fixed, so a failure
// names a line that can be looked at again.
class lineMaker {
 public:
  // The seed fixes the whole sequence of lines, so a failure at line i recurs at line i on every
  // run.
  explicit lineMaker(unsigned seed) : rnd_(seed) {}

  // One line in four is a yt-dlp line, two in four a built object, and one in four either kind
  // with one to three damages. A leading byte-order mark and trailing white space are each added
  // to one line in eight.
  std::string next() {
    std::string line;
    switch (pick(4)) {
      case 0:
        line = ytLine(randomFields());
        // A decoder is given one line without its terminator, so the newline is dropped before the
        // line is used.
        line.pop_back();  // the newline
        break;
      case 1:
      case 2: line = object(0); break;
      default:
        line = pick(2) ? object(0) : ytLine(randomFields());
        for (int n = 1 + pick(3); n > 0; --n) damage(line);
    }
    // Added after the damage, so the mark stays in the only place the decoder accepts it; a damage
    // can still put another mark elsewhere.
    if (pick(8) == 0) line = "\xEF\xBB\xBF" + line;
    if (pick(8) == 0) line += pick(2) ? "\r" : " \t";
    return line;
  }

 private:
  // Uniform in 0..n-1, e.g. pick(4) gives 0, 1, 2 or 3; n must be at least 1.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
  template <std::size_t N>
  const char* oneOf(const char* const (&list)[N]) {
    return list[pick(static_cast<int>(N))];
  }

  // Every line has an id and a title; a duration is added to one in three, an artist (half of the
  // time null) to one in four, and a live status to one in six.
  json randomFields() {
    static const char* const titles[] = {"Gece", "Mavi Gece (Official Video)", "Grup Örnek - Ay",
                                         "Şarkı & Türkü <Canlı>", "🎵 Ses"};
    json f = {{"id", "id" + std::to_string(pick(1000))}, {"title", oneOf(titles)}};
    // Either a whole number 0..899 or a tenth 0.0..899.9, e.g. pick(9000) = 2455 gives 245.5.
    if (pick(3) == 0) f["duration"] = pick(2) ? json(pick(900)) : json(pick(9000) / 10.0);
    if (pick(4) == 0) f["artist"] = pick(2) ? json("Ay") : json(nullptr);
    if (pick(6) == 0) f["live_status"] = "is_live";
    return f;
  }

  // Known names, the same in other cases or with non-ASCII letters that fold to ASCII ones,
  // escaped spellings, an empty name and unknown ones.
  std::string name() {
    static const char* const names[] = {"title",
                                        "track",
                                        "artist",
                                        "url",
                                        "webpage_url",
                                        "id",
                                        "uploader",
                                        "duration",
                                        "is_live",
                                        "live_status",
                                        "TITLE",
                                        "Title",
                                        "DURATION",
                                        "Is_Live",
                                        "TRAC\u212A",
                                        "UPLOADER",
                                        "live_\u017Ftatus",
                                        "x",
                                        "",
                                        "description",
                                        "view_count",
                                        "ti\\u0074le",
                                        "tit\\ud800le",
                                        "a\\\"b"};
    // Entries are already escaped as JSON needs, so only the quotes are added.
    return std::string("\"") + oneOf(names) + "\"";
  }

  // Zero to five pieces, so an empty text is possible. Valid escapes are mixed with pairs and lone
  // surrogates, cut or invalid UTF-8, and the bad escapes and raw tab that must reject the line.
  std::string text() {
    static const char* const pieces[] = {"Gece",
                                         " ",
                                         "Ş",
                                         "é",
                                         "🎵",
                                         "\\n",
                                         "\\\"",
                                         "\\\\",
                                         "\\/",
                                         "\\u0041",
                                         "\\u00e9",
                                         "\\ud83c\\udfb5",
                                         "\\ud800",
                                         "\\udc80",
                                         "\\udc80\\ud800",
                                         "\\uD834",
                                         "\\uDD1E",
                                         "\\u0000",
                                         "\xff",
                                         "\xC3",
                                         "\xED\xA0\x80",
                                         "\xF0\x9F\x8E",
                                         "\\x",
                                         "\\u12",
                                         "\t",
                                         "<&>"};
    std::string s = "\"";
    for (int n = pick(6); n > 0; --n) s += oneOf(pieces);
    return s + "\"";
  }

  // Valid numbers, ones beyond the range of a double, integers beyond 64 bits, and forms JSON
  // forbids: a leading zero, missing digits, a plus sign, hexadecimal.
  std::string number() {
    static const char* const numbers[] = {"0",
                                          "-0",
                                          "245",
                                          "245.5",
                                          "-1",
                                          "1e3",
                                          "2.5E-2",
                                          "1e400",
                                          "-1e400",
                                          "1e-400",
                                          "9223372036854775807",
                                          "-9223372036854775808",
                                          "-9223372036854775809",
                                          "18446744073709551615",
                                          "18446744073709551616",
                                          "1234567890123456789012345",
                                          "-98765432109876543210",
                                          "00",
                                          "01",
                                          "1.",
                                          ".5",
                                          "-",
                                          "+1",
                                          "1e",
                                          "0x10",
                                          "1.5e+3"};
    return oneOf(numbers);
  }

  // Past depth 3 only choices 0..3, all scalars, can come up, which ends the recursion; nearer the
  // top, objects, arrays and "[]" each come up one time in seven.
  std::string value(int depth) {
    static const char* const atoms[] = {"true", "false", "null", "nul", "True"};
    switch (pick(depth > 3 ? 4 : 7)) {
      case 0: return text();
      case 1: return number();
      case 2: return oneOf(atoms);
      case 3: return pick(2) ? text() : number();
      case 4: return object(depth + 1);
      case 5:
        // Nineteen times in twenty a two-element array; otherwise an array nested 1100 to 1999
        // deep, past the depth of 1024 that the table tests in an ignored member.
        return pick(20) ? "[" + value(depth + 1) + "," + value(depth + 1) + "]"
                        : nested(1100 + pick(900));
      default: return "[]";
    }
  }

  std::string object(int depth) {
    std::string s = "{";
    for (int n = pick(6); n > 0; --n) {
      // The object starts as "{", so a size above 1 means a member is already there and needs a
      // comma before the next.
      if (s.size() > 1) s += ",";
      s += name() + ":" + value(depth);
    }
    return s + "}";
  }

  // Empty lines get a token; otherwise one of five damages is chosen: overwrite a byte with any
  // value, insert a token, erase 1..8 bytes, cut the line at `at`, or repeat a stretch of up to 16
  // bytes in place.
  void damage(std::string& line) {
    static const char* const tokens[] = {"\"",      "\\",    "\\ud800",
                                         "\\udc00", "{",     "}",
                                         "[",       "]",     ",",
                                         ":",       "1e400", "-",
                                         "0",       "\xff",  "\xEF\xBB\xBF",
                                         " ",       "null",  "123456789012345678901",
                                         "\x01",    "\\u",   "\xC3"};
    if (line.empty()) {
      line = oneOf(tokens);
      return;
    }
    // Always an index inside the line, valid both for indexing and for insert.
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, line.size() - 1)(rnd_);
    switch (pick(5)) {
      case 0: line[at] = static_cast<char>(pick(256)); break;
      case 1: line.insert(at, oneOf(tokens)); break;
      // erase and substr take at most the bytes left after `at`, so a count past the end only
      // shortens the stretch.
      case 2: line.erase(at, 1 + pick(8)); break;
      case 3: line.resize(at); break;
      default: line.insert(at, line.substr(at, 1 + pick(16)));
    }
  }

  std::mt19937 rnd_;
};

// One decoder kept for all 6000 lines must agree with a fresh decodeEntry on every acceptance and
// on every field.
TEST(SearchLines, AKeptDecoderReadsEachLineAsAFreshOne) {
  // The parser's buffers grow with the lines and are reallocated for deep ones; nothing of one
  // line may reach the reading of the next.
  lineMaker maker(20240615);
  entryDecoder decoder;
  int accepted = 0;
  const int total = 6000;
  for (int i = 0; i < total; ++i) {
    const std::string line = maker.next();
    searchEntry fresh, kept;
    const bool freshOk = decodeEntry(line, fresh);
    const bool keptOk = decoder.decode(line, kept);
    // Writes the line as a JSON text with non-ASCII escaped and invalid UTF-8 replaced, so any
    // damaged bytes print readably in the failure message.
    const auto shown = [&] {
      return json(line).dump(-1, ' ', true, json::error_handler_t::replace);
    };
    // ASSERT stops at the first disagreement, so the report names the earliest line where the kept
    // state mattered.
    ASSERT_EQ(keptOk, freshOk) << "line " << i << ": " << shown();
    if (!freshOk) continue;
    ++accepted;
    // All ten fields in one tuple; Duration compares exactly as a double.
    const auto fields = [](const searchEntry& e) {
      return std::make_tuple(e.Title, e.Track, e.Artist, e.URL, e.Web, e.ID, e.Uploader, e.Duration,
                             e.Live, e.LiveStatus);
    };
    ASSERT_EQ(fields(kept), fields(fresh)) << "line " << i << ": " << shown();
  }
  // Both outcomes in numbers, or the comparison proves little.
  EXPECT_GT(accepted, total / 5);
  // With 6000 lines this needs more than 1200 and fewer than 4800 accepted ones.
  EXPECT_LT(accepted, total * 4 / 5);
}

}  // namespace
