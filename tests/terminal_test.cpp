#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "app/service.h"
#include "base/ascii.h"
#include "support/support.h"
#include "terminal/client.h"
#include "terminal/model.h"
#include "terminal/text-width.h"

namespace {

using namespace term;
using namespace testing_support;

TEST(windowModel, DurationText) {
  const struct {
    double seconds;
    const char* shown;
  } cases[] = {
      // Below an hour "mm:ss"; from one hour on "h:mm:ss"; fractions of a second are dropped.
      {59, "00:59"},
      {59.999, "00:59"},
      {60, "01:00"},
      {215.6, "03:35"},
      {3599, "59:59"},
      {3599.9, "59:59"},
      {3600, "1:00:00"},
      {3725, "1:02:05"},
      {3725.9, "1:02:05"},
      {7322, "2:02:02"},
      {360000, "100:00:00"},
      {0, "00:00"},
      {-5, "00:00"},
      {std::nan(""), "00:00"},
      {std::numeric_limits<double>::infinity(), "00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.seconds), c.shown) << c.seconds;
}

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

TEST(windowModel, FoundText) {
  // The terminal selects with Space and Shift+arrows, and says so.
  EXPECT_EQ(foundText(0, {}), "0 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. ");
  EXPECT_EQ(foundText(12, {}), "12 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. ");
  EXPECT_EQ(foundText(0, {"(502) Arama başarısız"}),
            "0 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. (502) Arama başarısız");
  EXPECT_EQ(foundText(3, {"a", "b"}),
            "3 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. a | b");
}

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
  const auto c = collectSearch({a, failed, b, failed});
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(c.rows[0].url, "https://a");
  EXPECT_EQ(c.rows[0].text, "[YouTube] A  |    |  00:00");
  EXPECT_EQ(c.rows[1].url, "https://b");
  EXPECT_FALSE(c.rows[0].selected);
  // The failures are kept apart from the count, to be shown as an error.
  EXPECT_EQ(c.found, "2 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. ");
  EXPECT_EQ(c.error, "bağlantı yok | bağlantı yok");

  const auto onlyFailure = collectSearch({failed});
  EXPECT_TRUE(onlyFailure.rows.empty());
  EXPECT_EQ(onlyFailure.found, "0 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. ");
  EXPECT_EQ(onlyFailure.error, "bağlantı yok");
  EXPECT_EQ(collectSearch({a}).error, "");
}

TEST(windowModel, SearchingLineTurnsAndCounts) {
  const struct {
    int ms;
    bool unicode;
    const char* shown;
  } cases[] = {
      {0, true, "⠋ Aranıyor... 0 sn · Esc: iptal"},
      {150, true, "⠙ Aranıyor... 0 sn · Esc: iptal"},
      {1000, true, "⠋ Aranıyor... 1 sn · Esc: iptal"},
      {164900, true, "⠏ Aranıyor... 164 sn · Esc: iptal"},
      {0, false, "| Aranıyor... 0 sn · Esc: iptal"},
      {300, false, "\\ Aranıyor... 0 sn · Esc: iptal"},
      {-50, false, "| Aranıyor... 0 sn · Esc: iptal"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(searchingText(std::chrono::milliseconds(c.ms), c.unicode), c.shown) << c.ms;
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

  for (const char* bad : {"", "null", "{}", "[1,", "Arama metni geçersiz\n"}) {
    const auto r = parseSearchAnswer(bad);
    ASSERT_EQ(r.size(), 1u) << bad;
    EXPECT_TRUE(r[0].failed) << bad;
    EXPECT_FALSE(r[0].error.empty());
  }
}

TEST(windowModel, ParsesTheStatusAnswer) {
  const auto idle =
      parseStatus("{\"log\":null,\"running\":false,\"tools\":true,\"tracks\":null}\n");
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
  EXPECT_EQ(joinLog(busy->log), "[download]  12.5% of 3MiB\r\n<b>");
  EXPECT_EQ(joinLog({}), "");

  for (const char* bad : {"", "[]", "404 page not found\n", "{\"running\":"})
    EXPECT_FALSE(parseStatus(bad)) << bad;
}

TEST(windowModel, ButtonRulesFromTheStatus) {
  const struct {
    bool running, tools, selected;
    const char* state;
    bool setup, start, search;
  } cases[] = {
      // Provisioning with the tools still missing: everything waits.
      {true, false, false, "Çalışıyor", false, false, false},
      // Tools missing, nothing running: only setup.
      {false, false, true, "Hazır", true, false, false},
      // Ready: search on (also while a search runs: a new one replaces it), start follows the
      // selection.
      {false, true, false, "Hazır", false, false, true},
      {false, true, true, "Hazır", false, true, true},
      // A batch runs: no start, search still allowed.
      {true, true, true, "Çalışıyor", false, false, true},
  };
  for (const auto& c : cases) {
    statusAnswer s;
    s.running = c.running;
    s.tools = c.tools;
    const auto got = controlsFor(s, c.selected);
    SCOPED_TRACE(testing::Message() << c.running << c.tools << c.selected);
    EXPECT_EQ(got.state, c.state);
    EXPECT_EQ(got.setup, c.setup);
    EXPECT_EQ(got.start, c.start);
    EXPECT_EQ(got.search, c.search);
  }
}

TEST(windowModel, StateLine) {
  const auto status = [](bool running, bool tools, std::vector<std::string> log) {
    statusAnswer s;
    s.running = running;
    s.tools = tools;
    s.log = std::move(log);
    return s;
  };
  const std::string fetchYtdlp = "Hazır değil: yt-dlp eksik. “Motorları hazırla” onu indirir.";
  const struct {
    statusAnswer s;
    toolsFound found;
    std::string state;
  } cases[] = {
      {status(true, false, {"yt-dlp indiriliyor..."}), {false, true}, "Çalışıyor"},
      {status(false, true, {"Motor hazırlığı tamamlandı."}), {true, true}, "Hazır"},
      // A failed provisioning run: what is missing, how to get it, and the run's last line.
      {status(false, false, {"yt-dlp indiriliyor...", "GET https://x/yt-dlp: HTTP 404"}),
       {false, true},
       fetchYtdlp + " Son deneme: GET https://x/yt-dlp: HTTP 404"},
      {status(false, false, {}), {false, true}, fetchYtdlp},
      {status(false, false, {"Kuyruk sona erdi."}), {false, true}, fetchYtdlp},
      {status(false, false, {}),
       {true, false},
       "Hazır değil: FFmpeg eksik. Sistemin paketleriyle kurun (sudo apt install ffmpeg), "
       "ardından “Motorları hazırla”."},
      {status(false, false, {}),
       {false, false},
       "Hazır değil: yt-dlp ve FFmpeg eksik. “Motorları hazırla” yt-dlp'yi indirir; FFmpeg'i "
       "sistemin paketleriyle kurun (sudo apt install ffmpeg)."},
      {status(false, false, {"Motor hazırlığı tamamlandı."}),
       {true, true},
       "Hazır değil: motorlar eksik. “Motorları hazırla” onları indirir."},
  };
  for (const auto& c : cases) EXPECT_EQ(stateText(c.s, c.found), c.state);
}

TEST(windowModel, BatchActive) {
  statusAnswer s;
  s.running = true;
  EXPECT_FALSE(batchActive(s));  // provisioning: busy without rows
  s.tracks = {{"a", "Tamamlandı", "100%"}, {"b", "Bekliyor", "—"}};
  EXPECT_TRUE(batchActive(s));
  s.tracks[1].status = "Dönüştürülüyor";
  EXPECT_TRUE(batchActive(s));
  s.tracks[1].status = "Hata";
  EXPECT_FALSE(batchActive(s));  // the rows of an earlier batch under a provisioning run
  s.tracks[1].status = "İndiriliyor";
  s.running = false;
  EXPECT_FALSE(batchActive(s));
}

TEST(windowModel, FittingARowKeepsTheTitleLongest) {
  const std::string row =
      "[YouTube] A very long title that goes on and on  |  Grup Örnek  |  1:02:05";
  const struct {
    int cols;
    const char* shown;
  } cases[] = {
      {200, "[YouTube] A very long title that goes on and on  |  Grup Örnek  |  1:02:05"},
      {74, "[YouTube] A very long title that goes on and on  |  Grup Örnek  |  1:02:05"},
      // The source tag goes first,
      {73, "A very long title that goes on and on  |  Grup Örnek  |  1:02:05"},
      {64, "A very long title that goes on and on  |  Grup Örnek  |  1:02:05"},
      // then the artist shrinks while three of its letters remain,
      {63, "A very long title that goes on and on  |  Grup Örn…  |  1:02:05"},
      {58, "A very long title that goes on and on  |  Gru…  |  1:02:05"},
      // then it goes, then the duration,
      {57, "A very long title that goes on and on  |  1:02:05"},
      {49, "A very long title that goes on and on  |  1:02:05"},
      {48, "A very long title that goes on and on"},
      {37, "A very long title that goes on and on"},
      // and only then is the title cut.
      {36, "A very long title that goes on and…"},
      {10, "A very lo…"},
      {1, "…"},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fitRow(row, c.cols), c.shown) << c.cols;

  // Rows that differ only in their titles stay apart at the widths of an 80-column queue.
  const std::string a = "[YouTube] Barış Manço - Gülpembe  |  Barış Manço  |  04:05";
  const std::string b = "[YouTube] Barış Manço - Dağlar Dağlar  |  Barış Manço  |  04:05";
  for (int cols = 12; cols <= 40; ++cols) EXPECT_NE(fitRow(a, cols), fitRow(b, cols)) << cols;
  // The artist's name before the song's title goes with the source tag.
  EXPECT_EQ(fitRow(a, 40), "Gülpembe  |  Barış Manço  |  04:05");
  EXPECT_EQ(fitRow(a, 20), "Gülpembe  |  04:05");
  EXPECT_EQ(fitRow("[YouTube] Barış Manço: Gülpembe  |  barış manço  |  04:05", 34),
            "Gülpembe  |  barış manço  |  04:05");
  EXPECT_EQ(fitRow("[YouTube] Barış Mançolar  |  Barış Manço  |  04:05", 30),
            "Barış Mançolar  |  04:05");

  // No artist: nothing stands for it.
  EXPECT_EQ(fitRow("[SoundCloud] Yağmur  |    |  03:35", 20), "Yağmur  |  03:35");
  // Texts of another shape: an address keeps its end, anything else its start.
  EXPECT_EQ(fitRow("Only a title, no columns", 10), "Only a ti…");
  EXPECT_EQ(fitRow("https://www.youtube.com/watch?v=aaa", 30), "youtube.com/watch?v=aaa");
  EXPECT_EQ(fitRow("https://www.youtube.com/watch?v=aaa", 12), "…watch?v=aaa");
  EXPECT_EQ(fitRow("http://x.example/a", 18), "http://x.example/a");
  // Wide characters count two columns; a row never overflows and keeps its title when it can.
  const std::string wide = "[SoundCloud] 日本語のタイトル  |  歌手  |  03:35";
  for (int cols = 1; cols <= 60; ++cols) {
    const std::string fitted = fitRow(wide, cols);
    EXPECT_LE(displayWidth(fitted), cols) << cols;
    if (cols >= displayWidth("日本語のタイトル")) {
      EXPECT_TRUE(fitted.find("日本語のタイトル") != std::string::npos) << cols << " " << fitted;
    }
  }
}

TEST(windowModel, KeyHintFitsAndKeepsTheWayOut) {
  const struct {
    hintFor focus;
    const char* way;
  } cases[] = {
      {hintFor::query, "Ctrl+C: çıkış"}, {hintFor::textBox, "Ctrl+C: çıkış"},
      {hintFor::dropDown, "q: çıkış"},   {hintFor::openList, "Esc: kapat"},
      {hintFor::results, "q: çıkış"},    {hintFor::pane, "q: çıkış"},
      {hintFor::other, "q: çıkış"},
  };
  for (const auto& c : cases) {
    const std::string full = keyHint(c.focus, 1000);
    for (int cols = 16; cols <= 200; ++cols) {
      const std::string hint = keyHint(c.focus, cols);
      EXPECT_LE(displayWidth(hint), cols) << cols << hint;
      EXPECT_TRUE(hint.ends_with(c.way)) << cols << hint;
      // Pieces are dropped whole, never cut.
      EXPECT_NE(full.find(hint.substr(0, hint.rfind(" ·"))), std::string::npos) << hint;
    }
  }
  // Esc never quits from the main screen, and no hint says it does.
  for (hintFor f : {hintFor::query, hintFor::textBox, hintFor::dropDown, hintFor::openList,
                    hintFor::results, hintFor::pane, hintFor::other})
    EXPECT_EQ(keyHint(f, 1000).find("Esc: çıkış"), std::string::npos);
  // At 80 columns the help key and how a drop-down changes its choice stay on the line.
  EXPECT_NE(keyHint(hintFor::other, 80).find("F1/?: yardım"), std::string::npos);
  EXPECT_NE(keyHint(hintFor::dropDown, 80).find("←/→ veya Enter: seçenek"), std::string::npos);
  EXPECT_NE(keyHint(hintFor::query, 80).find("Esc: kutudan çık"), std::string::npos);
}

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

  const formFields none = startForm(rows, "/m", "mp3", "320K", false);
  EXPECT_EQ(none[0].second, "https://www.youtube.com/watch?v=1\nhttps://soundcloud.com/g/3");
  EXPECT_EQ(none[5].second, "no");
  EXPECT_EQ(startForm({}, "/m", "mp3", "320K", true)[0].second, "");

  EXPECT_EQ(searchForm(" Barış ", "Her ikisi", true),
            (formFields{{"q", " Barış "}, {"source", "Her ikisi"}, {"strict", "yes"}}));
  EXPECT_EQ(searchForm("a", "YouTube", false)[2].second, "no");
}

TEST(windowModel, FormEncoding) {
  EXPECT_EQ(encodeForm({}), "");
  EXPECT_EQ(encodeForm({{"q", " Barış & co=1+2 "}, {"x", "a\nb"}}),
            "q=+Bar%C4%B1%C5%9F+%26+co%3D1%2B2+&x=a%0Ab");
  EXPECT_EQ(encodeForm({{"k", "A-z_0.9~"}}), "k=A-z_0.9~");
}

TEST(windowModel, NearestPaletteColour) {
  EXPECT_EQ(nearest256(0x000000), 16);
  EXPECT_EQ(nearest256(0xFFFFFF), 231);
  EXPECT_EQ(nearest256(0xE8C77D), 186);  // the gold of buttons and accents
  EXPECT_EQ(nearest256(0x101722), 234);  // the window's dark blue is closest to a grey
}

TEST(windowModel, ColoursForTheTerminal) {
  using std::nullopt;
  const struct {
    std::optional<std::string> noColor;
    bool has;
    int count;
    colourKind kind;
  } cases[] = {
      {nullopt, true, 256, colourKind::palette256},
      {nullopt, true, 8, colourKind::basic},
      {nullopt, true, 16, colourKind::basic},
      {nullopt, true, 0x1000000, colourKind::direct},
      {nullopt, false, 0, colourKind::none},
      {nullopt, true, 2, colourKind::none},
      // NO_COLOR: any non-empty value turns colours off; an empty one does not.
      {"1", true, 256, colourKind::none},
      {"no", true, 0x1000000, colourKind::none},
      {"", true, 256, colourKind::palette256},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chooseColours(c.noColor, c.has, c.count), c.kind)
        << c.noColor.value_or("(unset)") << " " << c.count;

  const struct {
    const char* term;
    const char* colorterm;
    std::vector<std::string> entries;
  } direct[] = {
      {"xterm-256color", "truecolor", {"xterm-direct"}},
      {"xterm-256color", "24bit", {"xterm-direct"}},
      {"alacritty", "truecolor", {"alacritty-direct", "xterm-direct"}},
      {"foot", "truecolor", {"foot-direct", "xterm-direct"}},
      {"xterm-256color", "", {}},
      {"xterm-256color", "yes", {}},
      // GNU screen passes COLORTERM on from outside but cannot show RGB itself.
      {"screen-256color", "truecolor", {}},
      {"screen.xterm-256color", "truecolor", {}},
      {"tmux-256color", "truecolor", {}},
      {"linux", "truecolor", {}},
      // An entry that says so itself needs no other.
      {"xterm-direct", "truecolor", {}},
      {"", "truecolor", {}},
  };
  for (const auto& c : direct)
    EXPECT_EQ(directEntries(c.term, c.colorterm), c.entries) << c.term << " " << c.colorterm;
}

TEST(windowModel, HelpWrapsToTheScreen) {
  for (int cols : {20, 36, 40, 60, 80, 120}) {
    SCOPED_TRACE(cols);
    const auto lines = helpText(cols);
    std::string all;
    for (const auto& l : lines) {
      EXPECT_LE(displayWidth(l), cols) << l;
      all += l + "\n";
    }
    // Nothing is lost to the width: the way out, and how to download a skipped row again.
    std::string joined;
    for (const auto& l : lines) joined += std::string(ascii::trim(l)) + " ";
    EXPECT_NE(joined.find("q / Ctrl+C"), std::string::npos);
    EXPECT_NE(joined.find("(indirme veya arama sürerken sorulur)"), std::string::npos) << all;
    EXPECT_NE(joined.find(".archive-<biçim>.txt"), std::string::npos) << all;
  }
  // Wide enough, a key and its text share a line.
  const auto wide = helpText(80);
  EXPECT_NE(std::find(wide.begin(), wide.end(),
                      "q / Ctrl+C       çıkış (indirme veya arama sürerken sorulur)"),
            wide.end());
  // Narrow, the text goes under its key.
  const auto narrow = helpText(30);
  const auto q = std::find(narrow.begin(), narrow.end(), "q / Ctrl+C");
  ASSERT_NE(q, narrow.end());
  EXPECT_TRUE((q + 1)->starts_with("  çıkış"));

  EXPECT_EQ(tooSmallText(39, 12),
            (std::vector<std::string>{"Pencere çok küçük", "39×12 (en az 40×12)", "q: çıkış"}));
  for (const auto& l : tooSmallText(10, 5)) EXPECT_LE(displayWidth(l), 10) << l;
  EXPECT_EQ(endedLine(false), "ZELVORINE Music Archive sona erdi.");
  EXPECT_EQ(endedLine(true), "ZELVORINE Music Archive sona erdi; süren indirme yarıda kesildi.");
}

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
  scopedEnv path{"PATH", empty.path()};
  scopedEnv xdg{"XDG_DATA_HOME", empty.path()};
  initClient();
  service svc;
  ASSERT_FALSE(svc.open());

  const polled p = pollStatus(svc.baseURL);
  ASSERT_TRUE(p.status);
  EXPECT_FALSE(p.status->running);
  EXPECT_FALSE(p.status->tools);
  EXPECT_FALSE(p.refused);

  EXPECT_EQ(post(svc.baseURL, "stop", {}), std::nullopt);
  // The service's words, without the HTTP code they came with.
  EXPECT_EQ(post(svc.baseURL, "nowhere", {{"a", "b"}}), "404 page not found");

  const auto failed = runSearch(svc.baseURL + "/x", searchForm("a", "YouTube", true));
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_TRUE(failed[0].failed);
  EXPECT_EQ(failed[0].error, "404 page not found");
}

TEST(windowClient, ServiceGone) {
  initClient();
  std::string base;
  {
    service svc;
    ASSERT_FALSE(svc.open());
    base = svc.baseURL;
  }
  // Nobody listens any more: the poll says so, which is how the window learns the program ended.
  const polled gone = pollStatus(base, std::chrono::milliseconds(500));
  EXPECT_FALSE(gone.status);
  EXPECT_TRUE(gone.refused);
  const auto failure = post(base, "stop", {}, std::chrono::milliseconds(500));
  EXPECT_EQ(failure, "Programa bağlanılamadı; program kapanmış olabilir");
}

// A request that got no answer is told in Turkish; libcurl's English detail only follows, in
// parentheses, where no Turkish text says it.
TEST(windowClient, TransferFailuresInTurkish) {
  const struct {
    int code;
    const char* shown;
  } cases[] = {
      {7, "Programa bağlanılamadı; program kapanmış olabilir"},  // CURLE_COULDNT_CONNECT
      {28, "Program zamanında yanıt vermedi"},                   // CURLE_OPERATION_TIMEDOUT
      {42, "İstek iptal edildi"},                                // CURLE_ABORTED_BY_CALLBACK
      {52, "Programla bağlantı kurulamadı (Server returned nothing)"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(transferFailure(c.code, "Server returned nothing"), c.shown) << c.code;
}

}  // namespace
