/*
 * Checks the window's pure model helpers and its HTTP client: duration and row text, parsing the
 * service's JSON answers, which buttons a status enables, building and URL-encoding request forms,
 * terminal width and wrapping helpers, and choosing a music folder. The model tests call each
 * function directly with fixed inputs and compare exact strings. The client tests start a real
 * service with PATH and XDG_DATA_HOME pointed at an empty folder, so it reports no tools, then
 * poll and post against its base URL. Both client tests call initClient before making any request.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/service.h"
#include "support/support.h"
#include "window/client.h"
#include "window/model.h"

namespace {

using namespace win;
using namespace testing_support;

// Only minutes and seconds within the hour are shown: 3725 s is 1 h 2 min 5 s, so "02:05", and
// 7322 s is 2 h 2 min 2 s, so "02:02". Fractions are dropped, not rounded, so 59.999 gives
// "00:59". Negative, NaN and infinite inputs all show "00:00".
TEST(windowModel, DurationShowsMinutesWithinTheHour) {
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {
      {3725, "02:05"},   {215.6, "03:35"}, {0, "00:00"},     {59.999, "00:59"},
      {60, "01:00"},     {3599.9, "59:59"}, {3600, "00:00"},  {7322, "02:02"},
      {-5, "00:00"},     {std::nan(""), "00:00"},
      {std::numeric_limits<double>::infinity(), "00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.shown) << c.seconds;
}

// A row reads "[source] title  |  artist  |  mm:ss" with two spaces around each bar. The reset
// record shows that empty fields keep their separators, so the layout stays fixed. Non-ASCII UTF-8
// and "&" pass through unchanged.
TEST(windowModel, RowText) {
  searchRecord r;
  r.source = "YouTube";
  r.title = "Yağmur Sonrası (Canlı) & Dostlar";
  r.artist = "Grup Örnek";
  r.duration = 215.6;
  EXPECT_EQ(rowText(r), "[YouTube] Yağmur Sonrası (Canlı) & Dostlar  |  Grup Örnek  |  03:35");
  r = {};
  r.source = "SoundCloud";
  EXPECT_EQ(rowText(r), "[SoundCloud]   |    |  00:00");
}

// The count and the selection hint always come first and end in a space. Error texts follow,
// joined by " | ", so with no errors the line ends in that trailing space.
TEST(windowModel, FoundText) {
  EXPECT_EQ(foundText(0, {}), "0 filtrelenmiş eser. Ctrl veya Shift ile seçin. ");
  EXPECT_EQ(foundText(12, {}), "12 filtrelenmiş eser. Ctrl veya Shift ile seçin. ");
  EXPECT_EQ(foundText(0, {"(502) Arama başarısız"}),
            "0 filtrelenmiş eser. Ctrl veya Shift ile seçin. (502) Arama başarısız");
  EXPECT_EQ(foundText(3, {"a", "b"}), "3 filtrelenmiş eser. Ctrl veya Shift ile seçin. a | b");
}

// Failed records produce no row, but their error text joins the found line. The count covers only
// the rows, which gives 2 of the 3 records here, and order follows the input.
TEST(windowModel, CollectingASearchKeepsOrderAndGathersErrors) {
  searchRecord failed;
  failed.failed = true;
  failed.error = "bağlantı yok";
  searchRecord a, b;
  a.source = b.source = "YouTube";
  a.title = "A";
  a.url = "https://a";
  b.title = "B";
  b.url = "https://b";
  const auto c = collectSearch({a, failed, b});
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(c.rows[0].url, "https://a");
  EXPECT_EQ(c.rows[0].text, "[YouTube] A  |    |  00:00");
  EXPECT_EQ(c.rows[1].url, "https://b");
  // New rows start unselected, so nothing is queued until the user picks it.
  EXPECT_FALSE(c.rows[0].selected);
  EXPECT_EQ(c.found, "2 filtrelenmiş eser. Ctrl veya Shift ile seçin. bağlantı yok");

  // Even a search where everything failed gets a found line, with count 0.
  const auto onlyFailure = collectSearch({failed});
  EXPECT_TRUE(onlyFailure.rows.empty());
  EXPECT_EQ(onlyFailure.found, "0 filtrelenmiş eser. Ctrl veya Shift ile seçin. bağlantı yok");
}

TEST(windowModel, ParsesTheSearchAnswer) {
  const auto recs = parseSearchAnswer(
      R"([{"title":"Tom \u0026 Jerry","url":"https://x/1","artist":"Şebnem","duration":245,)"
      R"("key":"k","score":40,"source":"YouTube"},)"
      R"({"title":"İkinci","url":"https://x/2","artist":"","duration":245.5,"key":"k2","score":1,)"
      R"("source":"SoundCloud"}])"
      "\n");
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_FALSE(recs[0].failed);
  EXPECT_EQ(recs[0].title, "Tom & Jerry");
  EXPECT_EQ(recs[0].artist, "Şebnem");
  EXPECT_EQ(recs[0].duration, 245);
  EXPECT_EQ(recs[1].duration, 245.5);
  EXPECT_EQ(recs[1].source, "SoundCloud");
  EXPECT_TRUE(parseSearchAnswer("[]\n").empty());

  // Anything that is not a JSON array of records becomes exactly one failed record with a
  // non-empty error: an empty body, null, an object, truncated JSON or a plain-text refusal.
  // Callers therefore always have something to show.
  for (const char* bad : {"", "null", "{}", "[1,", "Arama metni geçersiz\n"}) {
    const auto r = parseSearchAnswer(bad);
    ASSERT_EQ(r.size(), 1u) << bad;
    EXPECT_TRUE(r[0].failed) << bad;
    EXPECT_FALSE(r[0].error.empty());
  }
}

// A null log or a null tracks field reads as an empty list.
TEST(windowModel, ParsesTheStatusAnswer) {
  const auto idle = parseStatus("{\"log\":null,\"running\":false,\"tools\":true,\"tracks\":null}\n");
  ASSERT_TRUE(idle);
  EXPECT_FALSE(idle->running);
  EXPECT_TRUE(idle->tools);
  EXPECT_TRUE(idle->tracks.empty());
  EXPECT_TRUE(idle->log.empty());

  const auto busy = parseStatus(
      R"({"log":["[download]  12.5% of 3MiB","\u003cb\u003e"],"running":true,"tools":true,)"
      R"("tracks":[{"title":"A","status":"İndiriliyor","progress":"12.5%"},null,)"
      R"({"title":"B","status":"Bekliyor","progress":"—"}]})");
  ASSERT_TRUE(busy);
  EXPECT_TRUE(busy->running);
  ASSERT_EQ(busy->tracks.size(), 2u);  // the null entry is left out
  EXPECT_EQ(busy->tracks[0].status, "İndiriliyor");
  EXPECT_EQ(busy->tracks[0].progress, "12.5%");
  EXPECT_EQ(busy->tracks[1].progress, "—");
  ASSERT_EQ(busy->log.size(), 2u);
  EXPECT_EQ(busy->log[1], "<b>");
  // joinLog puts CR LF between lines with none at the end, and an empty log joins to "".
  EXPECT_EQ(joinLog(busy->log), "[download]  12.5% of 3MiB\r\n<b>");
  EXPECT_EQ(joinLog({}), "");

  // Unlike the search parser, a bad status answer gives no value at all, and the empty optional is
  // how a caller sees a failed poll.
  for (const char* bad : {"", "[]", "404 page not found\n", "{\"running\":"})
    EXPECT_FALSE(parseStatus(bad)) << bad;
}

// The rows encode these rules. The state reads "Çalışıyor" while running and "Hazır" otherwise.
// Setup is on only when the tools are missing and nothing runs. Start needs tools, no running
// batch and a selection. Search needs tools and no pending search.
TEST(windowModel, ButtonRulesFromTheStatus) {
  const struct {
    bool running, tools, pending, selected;
    const char* state;
    bool setup, start, search;
  } cases[] = {
      // Provisioning with the tools still missing: everything waits.
      {true, false, false, false, "Çalışıyor", false, false, false},
      // Tools missing, nothing running: only setup.
      {false, false, false, true, "Hazır", true, false, false},
      // Ready: search on, start follows the selection.
      {false, true, false, false, "Hazır", false, false, true},
      {false, true, false, true, "Hazır", false, true, true},
      // A batch runs: no start, search still allowed.
      {true, true, false, true, "Çalışıyor", false, false, true},
      // A pending search keeps its button off whatever the tools say.
      {false, true, true, true, "Hazır", false, true, false},
  };
  for (const auto& c : cases) {
    statusAnswer s;
    s.running = c.running;
    s.tools = c.tools;
    const auto got = controlsFor(s, c.pending, c.selected);
    // The four inputs print as digits, such as "0111", to name the failing row.
    SCOPED_TRACE(testing::Message() << c.running << c.tools << c.pending << c.selected);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.setup, c.setup);
    EXPECT_EQ(got.start, c.start);
    EXPECT_EQ(got.search, c.search);
  }
}

// Only selected rows are sent, in row order, with urls and titles each joined by "\n". Folder,
// format and quality pass as given, and the last flag becomes permit "yes" or "no".
TEST(windowModel, RequestFormsFromTheSelection) {
  const std::vector<resultRow> rows = {
      {"[YouTube] Bir  |  Şarkıcı  |  03:35", "https://www.youtube.com/watch?v=1", true},
      {"[YouTube] İki  |  Şarkıcı  |  04:00", "https://www.youtube.com/watch?v=2", false},
      {"[SoundCloud] Üç  |  Grup  |  02:05", "https://soundcloud.com/g/3", true},
  };
  const formFields start = startForm(rows, "/home/ayşe/Müzik", "flac", "0", true);
  const formFields expected = {
      {"urls", "https://www.youtube.com/watch?v=1\nhttps://soundcloud.com/g/3"},
      {"titles", "[YouTube] Bir  |  Şarkıcı  |  03:35\n[SoundCloud] Üç  |  Grup  |  02:05"},
      {"dir", "/home/ayşe/Müzik"},
      {"format", "flac"},
      {"quality", "0"},
      {"permit", "yes"},
  };
  EXPECT_EQ(start, expected);

  // The flag changes only the sixth field; the selection is sent either way.
  const formFields none = startForm(rows, "/m", "mp3", "320K", false);
  EXPECT_EQ(none[0].second, "https://www.youtube.com/watch?v=1\nhttps://soundcloud.com/g/3");
  EXPECT_EQ(none[5].second, "no");
  // With no rows, the urls field is still present, just empty.
  EXPECT_EQ(startForm({}, "/m", "mp3", "320K", true)[0].second, "");

  // The query keeps its surrounding spaces, and strict maps to "yes" or "no".
  EXPECT_EQ(searchForm(" Barış ", "Her ikisi", true),
            (formFields{{"q", " Barış "}, {"source", "Her ikisi"}, {"strict", "yes"}}));
  EXPECT_EQ(searchForm("a", "YouTube", false)[2].second, "no");
}

// Pairs are joined with "&". A space becomes "+", and letters, digits and "-_.~" stay as they are.
// Every other byte is percent-encoded in upper-case hex, one escape per UTF-8 byte, so "ı" (C4 B1)
// becomes "%C4%B1" and "+" becomes "%2B".
TEST(windowModel, FormEncoding) {
  EXPECT_EQ(encodeForm({}), "");
  EXPECT_EQ(encodeForm({{"q", " Barış & co=1+2 "}, {"x", "a\nb"}}),
            "q=+Bar%C4%B1%C5%9F+%26+co%3D1%2B2+&x=a%0Ab");
  EXPECT_EQ(encodeForm({{"k", "A-z_0.9~"}}), "k=A-z_0.9~");
}

TEST(windowModel, TerminalHelpers) {
  EXPECT_EQ(nearest256(0x000000), 16);
  EXPECT_EQ(nearest256(0xFFFFFF), 231);
  EXPECT_EQ(nearest256(0xE8C77D), 186);  // the gold of buttons and accents
  EXPECT_EQ(nearest256(0x101722), 234);  // the window's dark blue is closest to a grey

  // Widths are counted in terminal columns: one for each Latin letter (Turkish ones included) and
  // for "♫", and two for each wide CJK character.
  EXPECT_EQ(displayWidth("♫  ZELVORINE"), 12);
  EXPECT_EQ(displayWidth("Çalışıyor"), 9);
  EXPECT_EQ(displayWidth("日本"), 4);
  // Cuts fall only at whole characters. "日本" fitted to 3 columns keeps only "日", because the
  // second character would need columns 3 and 4.
  EXPECT_EQ(fitWidth("Çalışıyor", 4), "Çalı");
  EXPECT_EQ(fitWidth("日本", 3), "日");

  // Breaks come at spaces when the words fit: "İndirme hakkım" is exactly 14 columns. A word
  // longer than the width is split at the width, and empty text still gives one empty line.
  EXPECT_EQ(wrapText("İndirme hakkım bulunan içerik", 14),
            (std::vector<std::string>{"İndirme hakkım", "bulunan içerik"}));
  EXPECT_EQ(wrapText("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(wrapText("", 10), (std::vector<std::string>{""}));

  // "ş" takes two bytes, so in the 4-byte "aşb" it spans offsets 1 and 2. At either end the offset
  // stays put.
  const std::string s = "aşb";
  EXPECT_EQ(nextChar(s, 1), 3u);
  EXPECT_EQ(prevChar(s, 3), 1u);
  EXPECT_EQ(prevChar(s, 0), 0u);
  EXPECT_EQ(nextChar(s, 4), 4u);
}

// The folder comes from the first line of the output. If that line is empty, relative, or names
// the home folder (with or without a trailing slash), the result is home joined with "Music", and
// a trailing slash on home is not doubled.
TEST(windowModel, MusicFolder) {
  const struct {
    const char* output;
    const char* home;
    const char* folder;
  } cases[] = {
      {"/home/ayşe/Müzik\n", "/home/ayşe", "/home/ayşe/Müzik"},
      // An unset entry names the home folder itself; downloads do not belong there.
      {"/home/ayşe\n", "/home/ayşe", "/home/ayşe/Music"},
      {"/home/ayşe/\n", "/home/ayşe", "/home/ayşe/Music"},
      {"", "/home/ayşe", "/home/ayşe/Music"},
      {"relative\n", "/root/", "/root/Music"},
      {"", "/", "/Music"},
  };
  for (const auto& c : cases) EXPECT_EQ(chooseMusicFolder(c.output, c.home), c.folder) << c.output;
}

// The client against the real service: a refusal carries the service's own words, and a
// service that is gone fails within the limit instead of hanging.
TEST(windowClient, TalksToTheService) {
  tempFolder empty;
  // With no tools to find, the service's status must report tools as false.
  scopedEnv path{"PATH", empty.path()};
  scopedEnv xdg{"XDG_DATA_HOME", empty.path()};
  initClient();
  service svc;
  // open reports an error value, which is empty on success.
  ASSERT_FALSE(svc.open());

  const auto s = pollStatus(svc.baseURL);
  ASSERT_TRUE(s);
  EXPECT_FALSE(s->running);
  EXPECT_FALSE(s->tools);

  // A route that succeeds gives no text. A refusal gives "(status) body" in the service's own
  // words.
  EXPECT_EQ(post(svc.baseURL, "stop", {}), std::nullopt);
  EXPECT_EQ(post(svc.baseURL, "nowhere", {{"a", "b"}}), "(404) 404 page not found");

  // A search sent to a wrong path becomes a single failed record that carries that same refusal
  // text.
  const auto failed = runSearch(svc.baseURL + "/x", searchForm("a", "YouTube", true));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].failed);
  EXPECT_EQ(failed[0].error, "(404) 404 page not found");
}

TEST(windowClient, ServiceGone) {
  initClient();
  std::string base;
  {
    service svc;
    ASSERT_FALSE(svc.open());
    base = svc.baseURL;
  }
  EXPECT_FALSE(pollStatus(base, std::chrono::milliseconds(500)));
  const auto failure = post(base, "stop", {}, std::chrono::milliseconds(500));
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
}

}  // namespace
