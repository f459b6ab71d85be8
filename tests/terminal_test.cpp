#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/service.h"
#include "support/support.h"
#include "terminal/client.h"
#include "terminal/model.h"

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
  const auto c = collectSearch({a, failed, b});
  ASSERT_EQ(c.rows.size(), 2u);
  EXPECT_EQ(c.rows[0].url, "https://a");
  EXPECT_EQ(c.rows[0].text, "[YouTube] A  |    |  00:00");
  EXPECT_EQ(c.rows[1].url, "https://b");
  EXPECT_FALSE(c.rows[0].selected);
  EXPECT_EQ(c.found, "2 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. bağlantı yok");

  const auto onlyFailure = collectSearch({failed});
  EXPECT_TRUE(onlyFailure.rows.empty());
  EXPECT_EQ(onlyFailure.found,
            "0 filtrelenmiş eser. Boşluk veya Shift+oklar ile seçin. bağlantı yok");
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
    SCOPED_TRACE(testing::Message() << c.running << c.tools << c.pending << c.selected);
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

TEST(windowModel, FittingARowKeepsArtistAndDuration) {
  const std::string row =
      "[YouTube] A very long title that goes on and on  |  Grup Örnek  |  1:02:05";
  const struct {
    int cols;
    const char* shown;
  } cases[] = {
      {200, "[YouTube] A very long title that goes on and on  |  Grup Örnek  |  1:02:05"},
      {74, "[YouTube] A very long title that goes on and on  |  Grup Örnek  |  1:02:05"},
      {73, "[YouTube] A very long title that goes on and…  |  Grup Örnek  |  1:02:05"},
      {50, "[YouTube] A very long…  |  Grup Örnek  |  1:02:05"},
      {29, "[…  |  Grup Örnek  |  1:02:05"},
      // Narrower than artist and duration: the artist gives way at last, the duration never.
      {24, "…  |  Grup…  |  1:02:05"},
      {20, "…  |  G…  |  1:02:05"},
      {0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fitRow(row, c.cols), c.shown) << c.cols;

  EXPECT_EQ(fitRow("Only a title, no columns", 10), "Only a ti…");
  EXPECT_EQ(fitRow("https://www.youtube.com/watch?v=aaa", 20), "https://www.youtube…");
  // Wide characters count two columns; a row never overflows and keeps its tail when it can.
  const std::string wide = "[SoundCloud] 日本語のとても長いタイトルです  |  歌手  |  03:35";
  for (int cols = 1; cols <= 60; ++cols) {
    const std::string fitted = fitRow(wide, cols);
    EXPECT_LE(displayWidth(fitted), cols) << cols;
    if (cols >= displayWidth("  |  歌手  |  03:35") + 2) {
      EXPECT_TRUE(fitted.ends_with("  |  歌手  |  03:35")) << cols << " " << fitted;
    }
  }
}

TEST(windowModel, QueueAnswerRead) {
  const std::optional<double> none;
  const auto q = parseQueue(
      "{\"counts\":{\"total\":3},\"rows\":[{\"eta\":41,\"reason\":\"\",\"speed\":1258291,"
      "\"wait\":null},null,{\"eta\":-1,\"reason\":\"Video gizli\",\"speed\":\"fast\","
      "\"wait\":6}],\"summary\":\"0/3 tamamlandı · 1 hata\"}\n");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->summary, "0/3 tamamlandı · 1 hata");
  ASSERT_EQ(q->rows.size(), 3u);
  EXPECT_EQ(q->rows[0].speed, 1258291);
  EXPECT_EQ(q->rows[0].eta, 41);
  EXPECT_EQ(q->rows[0].wait, none);
  // A row that cannot be read keeps its place; numbers that make no sense are left out.
  EXPECT_EQ(q->rows[1].reason, "");
  EXPECT_EQ(q->rows[2].speed, none);
  EXPECT_EQ(q->rows[2].eta, none);
  EXPECT_EQ(q->rows[2].wait, 6);
  EXPECT_EQ(q->rows[2].reason, "Video gizli");
  EXPECT_FALSE(parseQueue("[]"));
  EXPECT_FALSE(parseQueue("<html>"));
}

TEST(windowModel, WhatTheActiveRowIsDoing) {
  const std::optional<double> none;
  const struct {
    std::optional<double> speed, eta, wait;
    const char* shown;
  } cases[] = {
      {1258291, 41, none, "İndiriliyor: 1.20 MiB/s · kalan 00:41"},
      {524288, 3835, none, "İndiriliyor: 512.00 KiB/s · kalan 1:03:55"},
      {100, none, none, "İndiriliyor: 100.00 B/s"},
      {3.5 * 1073741824.0, none, none, "İndiriliyor: 3.50 GiB/s"},
      {none, 5, none, "İndiriliyor: kalan 00:05"},
      {none, none, 6, "Site isteğiyle bekleniyor: 6 sn"},
      {none, none, 4.5, "Site isteğiyle bekleniyor: 5 sn"},
      {none, none, none, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(activityText({c.speed, c.eta, c.wait, ""}), c.shown) << c.shown;
}

TEST(windowModel, DownloadCentreFromRowsAndTheQueueAnswer) {
  using rows = std::vector<trackRow>;
  const auto row = [](const char* status) { return trackRow{"t", status, "—"}; };
  const queueRowInfo idle{}, fast{1258291, 2, std::nullopt, ""},
      gone{std::nullopt, std::nullopt, std::nullopt, "Video gizli"};
  const struct {
    const char* name;
    rows tracks;
    queueAnswer queue;
    std::vector<std::string> reasons;
    int active;
    const char* counts;
    const char* speed;
  } cases[] = {
      {"one done, one failed, one running",
       {row("Tamamlandı"), row("Hata"), row("İndiriliyor"), row("Bekliyor")},
       {"1/4 tamamlandı · 1 hata", {idle, gone, fast, idle}},
       {"", "Video gizli", "", ""},
       2,
       "1/4 tamamlandı · 1 hata",
       "İndiriliyor: 1.20 MiB/s · kalan 00:02"},
      {"a reason only beside a failed row",
       {row("Durduruldu"), row("İptal edildi")},
       {"0/2 tamamlandı · 1 durduruldu · 1 iptal edildi", {gone, idle}},
       {"", ""},
       -1,
       "0/2 tamamlandı · 1 durduruldu · 1 iptal edildi",
       ""},
      {"the active row is the first one at work",
       {row("Tamamlandı"), row("Dönüştürülüyor"), row("İndiriliyor")},
       {"1/3 tamamlandı", {idle, idle, fast}},
       {"", "", ""},
       1,
       "1/3 tamamlandı",
       ""},
      {"an answer of another batch is not used",
       {row("Hata"), row("İndiriliyor")},
       {"0/3 tamamlandı", {gone, fast, idle}},
       {"", ""},
       1,
       "",
       ""},
      {"no rows", {}, {"", {}}, {}, -1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const queueView v = viewQueue(c.tracks, c.queue);
    EXPECT_EQ(v.reasons, c.reasons);
    EXPECT_EQ(v.active, c.active);
    EXPECT_EQ(v.counts, c.counts);
    EXPECT_EQ(v.speed, c.speed);
  }
}

TEST(windowModel, KeyHintFitsAndKeepsTheWayOut) {
  const struct {
    hintFor focus;
    const char* way;
  } cases[] = {
      {hintFor::query, "Ctrl+C: çıkış"},   {hintFor::textBox, "Ctrl+C: çıkış"},
      {hintFor::dropDown, "q/Esc: çıkış"}, {hintFor::openList, "Esc: kapat"},
      {hintFor::results, "q/Esc: çıkış"},  {hintFor::pane, "q/Esc: çıkış"},
      {hintFor::other, "q/Esc: çıkış"},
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

TEST(windowModel, TerminalHelpers) {
  EXPECT_EQ(nearest256(0x000000), 16);
  EXPECT_EQ(nearest256(0xFFFFFF), 231);
  EXPECT_EQ(nearest256(0xE8C77D), 186);  // the gold of buttons and accents
  EXPECT_EQ(nearest256(0x101722), 234);  // the window's dark blue is closest to a grey

  EXPECT_EQ(displayWidth("♫  ZELVORINE"), 12);
  EXPECT_EQ(displayWidth("Çalışıyor"), 9);
  EXPECT_EQ(displayWidth("日本"), 4);
  EXPECT_EQ(fitWidth("Çalışıyor", 4), "Çalı");
  EXPECT_EQ(fitWidth("日本", 3), "日");

  EXPECT_EQ(wrapText("İndirme hakkım bulunan içerik", 14),
            (std::vector<std::string>{"İndirme hakkım", "bulunan içerik"}));
  EXPECT_EQ(wrapText("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  EXPECT_EQ(wrapText("", 10), (std::vector<std::string>{""}));

  const std::string s = "aşb";
  EXPECT_EQ(nextChar(s, 1), 3u);
  EXPECT_EQ(prevChar(s, 3), 1u);
  EXPECT_EQ(prevChar(s, 0), 0u);
  EXPECT_EQ(nextChar(s, 4), 4u);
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
  EXPECT_EQ(post(svc.baseURL, "nowhere", {{"a", "b"}}), "(404) 404 page not found");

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
  // Nobody listens any more: the poll says so, which is how the window learns the program ended.
  const polled gone = pollStatus(base, std::chrono::milliseconds(500));
  EXPECT_FALSE(gone.status);
  EXPECT_TRUE(gone.refused);
  const auto failure = post(base, "stop", {}, std::chrono::milliseconds(500));
  ASSERT_TRUE(failure);
  EXPECT_FALSE(failure->empty());
}

}  // namespace
