// The download centre: what the worker reads from the tool's output for each row (reasons,
// speed, remaining time, waits), and the queue route that hands it to every front end.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "app/service.h"
#include "platform/paths.h"
#include "queue/centre.h"
#include "queue/output.h"
#include "queue/worker.h"
#include "state/status.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using nlohmann::json;

// ---- the pattern table -------------------------------------------------------------------------

TEST(FailureReason, EveryPatternWithTheToolsOwnLines) {
  // Each case pairs a line as the tool prints it with the reason failureReason must return. The
  // same "Requested format is not available" text gives three different reasons depending on its
  // extractor tag: [youtube], [soundcloud] or [generic]. An error hidden behind a carriage return
  // must still be found, and an unmatched or empty line gets the fallback reason.
  const struct {
    const char* line;
    const char* reason;
  } cases[] = {
      // Lines of current yt-dlp releases.
      {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you\u2019re not a bot. Use "
       "--cookies-from-browser or --cookies for the authentication. See  "
       "https://github.com/yt-dlp/yt-dlp/wiki/FAQ#how-do-i-pass-cookies-to-yt-dlp  for how to "
       "manually pass cookies.",
       "YouTube bot doğrulaması istiyor"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm you're not a bot",
       "YouTube bot doğrulaması istiyor"},
      {"ERROR: [youtube] dQw4w9WgXcQ: The current session has been rate-limited by YouTube for up "
       "to an hour. It is recommended to use `-t sleep` to add a delay between video requests to "
       "avoid exceeding the rate limit. For more information, refer to  "
       "https://github.com/yt-dlp/yt-dlp/wiki/"
       "Extractors#this-content-isnt-available-try-again-later",
       "Hız sınırı: bir süre sonra deneyin"},
      {"ERROR: [youtube] dQw4w9WgXcQ: This content isn't available, try again later.",
       "Hız sınırı: bir süre sonra deneyin"},
      {"ERROR: unable to download video data: HTTP Error 429: Too Many Requests",
       "Hız sınırı: bir süre sonra deneyin"},
      {"ERROR: [soundcloud] 1234567890: This video is DRM protected", "DRM korumalı"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Join this channel to get access to members-only content "
       "like this video, and other exclusive perks.",
       "Yalnızca kanal üyelerine açık"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. This video is available to this "
       "channel's members on level: Destek (or any higher level). Join this channel to get "
       "access to members-only content and other exclusive perks.",
       "Yalnızca kanal üyelerine açık"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Sign in to confirm your age. This video may be "
       "inappropriate for some users. Use --cookies-from-browser or --cookies for the "
       "authentication.",
       "Yaş doğrulaması gerekli"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Premieres in 2 hours",
       "Prömiyer veya canlı yayın henüz başlamadı"},
      {"ERROR: [youtube] dQw4w9WgXcQ: This live event will begin in 3 hours.",
       "Prömiyer veya canlı yayın henüz başlamadı"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Requested format is not available. Use --list-formats for "
       "a list of available formats",
       "YouTube doğrulaması çözülemedi: yt-dlp güncel olmayabilir"},
      {"ERROR: [soundcloud] 1234567890: Requested format is not available. Use --list-formats "
       "for a list of available formats",
       "Yalnızca 30 saniyelik önizleme sunuluyor"},
      {"ERROR: [generic] clip_preview: Requested format is not available. Use --list-formats for "
       "a list of available formats",
       "Uygun biçim yok"},
      {"ERROR: Postprocessing: ffprobe and ffmpeg not found. Please install or provide the path "
       "using --ffmpeg-location",
       "FFmpeg bulunamadı"},
      {"ERROR: You have requested merging of multiple formats but ffmpeg is not installed. "
       "Aborting due to --abort-on-error",
       "FFmpeg bulunamadı"},
      {"ERROR: \r[download] Got error: HTTP Error 503: Service Unavailable. Giving up after 10 "
       "retries",
       "Sunucu geçici olarak hizmet dışı"},
      // Lines the terminal front end knew before.
      {"ERROR: [youtube] dQw4w9WgXcQ: Video unavailable", "Video kullanılamıyor"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. This video is no longer available because "
       "the YouTube account associated with this video has been terminated.",
       "Video kullanılamıyor"},
      {"ERROR: [soundcloud] 1234: Unable to download JSON metadata: HTTP Error 404: Not Found",
       "Video kullanılamıyor"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Private video. Sign in if you've been granted access to this "
       "video",
       "Video gizli"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. This video is private", "Video gizli"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Video unavailable. The uploader has not made this video "
       "available in your country",
       "Bölgede engelli"},
      {"ERROR: [soundcloud] x: This track is not available from your location (geo restricted)",
       "Bölgede engelli"},
      {"ERROR: unable to download video data: HTTP Error 403: Forbidden", "HTTP 403: erişim yok"},
      {"ERROR: [youtube] dQw4w9WgXcQ: Unable to download webpage: <urlopen error [Errno -3] "
       "Temporary failure in name resolution> (caused by URLError(gaierror(-3, 'Temporary failure "
       "in name resolution')))",
       "Ağ sorunu"},
      {"ERROR: [generic] Unable to download webpage: <urlopen error [Errno 111] Connection "
       "refused>",
       "Ağ sorunu"},
      {"ERROR: [download] Got error: The read operation timed out", "Ağ sorunu"},
      {"ERROR: unable to open for writing: [Errno 28] No space left on device", "Disk dolu"},
      {"ERROR: Postprocessing: audio conversion failed: No space left on device", "Disk dolu"},
      {"ERROR: unable to open for writing: [Errno 13] Permission denied: '/m/x.webm.part'",
       "Yazma izni yok"},
      {"ERROR: unable to create directory [Errno 30] Read-only file system: '/m'",
       "Yazma izni yok"},
      {"ERROR: Unsupported URL: https://example.com/x", "Desteklenmeyen bağlantı"},
      {"ERROR: something nobody has seen before", "Nedeni belirsiz"},
      {"", "Nedeni belirsiz"},
  };
  // The streamed line names the failing case, because many cases expect the same reason and the
  // reason alone would not say which line failed.
  for (const auto& c : cases) EXPECT_EQ(failureReason(c.line), c.reason) << c.line;
}

// KiB, MiB and GiB are binary units and MB is decimal: 1.00MiB/s is 1048576, 512.00KiB/s is 524288
// and 2.5MB/s is 2500000. Expected speeds are whole bytes rounded to nearest: 1.34 × 1048576 =
// 1405091.84 is expected as 1405092, and 1.20 × 1048576 = 1258291.2 as 1258291. ETA accepts mm:ss,
// h:mm:ss or bare seconds, so 01:03:55 is 3600 + 180 + 55 = 3835.
TEST(ParseProgress, SpeedAndRemainingTime) {
  // An empty optional means the line reported nothing. EXPECT_EQ on two optionals checks presence
  // as well as value, so 0 and none are told apart.
  const std::optional<double> none;
  const struct {
    const char* piece;
    std::optional<double> speed, eta;
  } cases[] = {
      {"[download]  28.4% of    3.52MiB at    1.00MiB/s ETA 00:02", 1048576, 2},
      {"[download]  42.1% of ~  20.15MiB at    1.34MiB/s ETA 00:09 (frag 12/30)", 1405092, 9},
      {"[download]   5.3% of ~ 123.45MiB at  512.00KiB/s ETA 01:03:55 (frag 2/40)", 524288, 3835},
      {"[download]  12.0% of    3.52MiB at    1.20MiB/s ETA 00:41", 1258291, 41},
      {"[download]  50.0% of   10.00MiB at  Unknown B/s ETA 00:05", none, 5},
      {"[download]    1.23MiB at  500.00KiB/s (00:00:03)", 512000, none},
      {"[download]  42.0% of 3.00MiB at 1MiB/s", 1048576, none},
      {"[download]  42.0% of 3.00MB at 2.5MB/s ETA 7", 2500000, 7},
      {"[download]  99.0% of 1.00KiB at  100.00B/s ETA 00:00", 100, 0},
      {"[download]   0.0% of    3.52MiB at  Unknown B/s ETA Unknown", none, none},
      {"[download]   1.0% of  900.00GiB at   10.00KiB/s ETA --:--:--", 10240, none},
      {"[download]   1.0% at 3furlongs/s ETA 1:2:3:4", none, none},
      // A finished download, a destination and other lines tell nothing of the kind.
      {"[download] 100% of    3.52MiB in 00:00:01 at 2.95MiB/s", none, none},
      {"[download] Destination: /m/Gece Yolcusu.webm", none, none},
      {"", none, none},
  };
  // Speed and remaining time are checked separately because a line can give one without the other.
  // "Unknown B/s" loses only the speed, while "--:--:--" or a four-part time loses only the ETA. A
  // line with a parenthesised time but no ETA field gives speed only. The finished "100% ... in"
  // line gives neither, although it names a rate.
  for (const auto& c : cases) {
    const progressReport r = parseProgress(c.piece);
    EXPECT_EQ(r.speed, c.speed) << c.piece;
    EXPECT_EQ(r.eta, c.eta) << c.piece;
  }
}

// A wait counts only when it is tagged [download] and gives a whole or decimal number followed by
// "second" or "seconds". The same sentence under another tag, a word in place of the number, or
// the "6s" form all yield nothing.
TEST(ParseWait, TheSitesRequiredWait) {
  const std::optional<double> none;
  const struct {
    const char* piece;
    std::optional<double> wait;
  } cases[] = {
      {"[download] Sleeping 6 seconds as required by the site...", 6},
      {"[download] Sleeping 4.50 seconds ...", 4.5},
      {"[download] Sleeping 1 second as required by the site...", 1},
      {"[youtube] Sleeping 6 seconds as required by the site...", none},  // not a download wait
      {"[download] Sleeping many seconds", none},
      {"[download] Sleeping 6s", none},
      {"[download]  12.0% of 3.52MiB at 1.20MiB/s ETA 00:41", none},
  };
  for (const auto& c : cases) EXPECT_EQ(parseWait(c.piece), c.wait) << c.piece;
}

// ---- what the lines of one run do to its row ---------------------------------------------------

struct detailSeen {
  // Flattens a row's status, progress and detail into one value, so each case below is a single
  // equality. The defaulted operator== compares every field in declaration order.
  std::string status, progress;
  std::optional<double> speed, eta, wait;
  std::string failure;
  bool skipped;
  bool operator==(const detailSeen&) const = default;
};

// gtest calls this overload to print a detailSeen in failure messages. Empty optionals print as
// null, so they cannot be mistaken for a zero.
void PrintTo(const detailSeen& d, std::ostream* os) {
  const auto n = [](const std::optional<double>& v) {
    return v ? std::to_string(*v) : std::string("null");
  };
  *os << "{" << d.status << ", " << d.progress << ", speed " << n(d.speed) << ", eta " << n(d.eta)
      << ", wait " << n(d.wait) << ", '" << d.failure << "', skipped " << d.skipped << "}";
}

// Feeds the lines in order to followOutput on a fresh row that starts as downloading with
// noProgress, so no case sees another's state. Cases where no progress line arrives expect "—".
// The fields are gathered in the same order detailSeen declares them.
detailSeen afterLines(const std::vector<std::string>& lines) {
  track row{"t", rowStatus::downloading, noProgress};
  for (const std::string& l : lines) followOutput(row, l);
  const rowDetail& d = row.Detail;
  return {row.Status, row.Progress, d.Speed, d.Eta, d.Wait, d.Failure, d.Skipped};
}

// followOutput only records what each line says. An ERROR line sets the failure reason but leaves
// the status at downloading. Speed and ETA from an earlier progress line survive that error, as
// the 503 case shows with 1048576 and 2 kept. Within one line, the pieces after each carriage
// return are read in turn, and the last one of a kind wins.
TEST(FollowOutput, LinesOfOneRun) {
  const std::optional<double> none;
  const std::string busy = rowStatus::downloading;
  const struct {
    const char* name;
    std::vector<std::string> lines;
    detailSeen seen;
  } cases[] = {
      {"the newest progress line counts",
       {"[download]  10.0% of 3.00MiB at 1.00MiB/s ETA 00:09",
        "[download]  20.0% of 3.00MiB at 2.00MiB/s ETA 00:04"},
       {busy, "20.0%", 2097152, 4, none, "", false}},
      {"progress redrawn with carriage returns inside one line",
       {"[download]  10.0% of 3.00MiB at 1.00MiB/s ETA 00:09\r[download]  30.0% of 3.00MiB at "
        "3.00MiB/s ETA 00:02"},
       {busy, "30.0%", 3145728, 2, none, "", false}},
      {"a wait the site asked for, then the download it delayed",
       {"[download] Sleeping 6 seconds as required by the site..."},
       {busy, "—", none, none, 6, "", false}},
      {"the wait ends with the next report of the download",
       {"[download] Sleeping 6 seconds as required by the site...",
        "[youtube] dQw4w9WgXcQ: Downloading m3u8 information", "[download] Destination: x.webm"},
       {busy, "—", none, none, none, "", false}},
      {"a finished download clears speed and time",
       {"[download]  99.0% of 3.00MiB at 3.00MiB/s ETA 00:00",
        "[download] 100% of 3.00MiB in 00:00:01 at 2.95MiB/s"},
       {busy, "100%", none, none, none, "", false}},
      {"conversion clears them too",
       {"[download]  50.0% of 3.00MiB at 3.00MiB/s ETA 00:01", "[ExtractAudio] Destination: x.mp3"},
       {"Dönüştürülüyor", "—", none, none, none, "", false}},
      {"an item in the archive is skipped",
       {"[download] x has already been recorded in the archive"},
       {"Arşivde mevcut", "—", none, none, none, "", true}},
      {"an error behind its own carriage return",
       {"[download]  20.0% of 3.00MiB at 1.00MiB/s ETA 00:02",
        "ERROR: \r[download] Got error: HTTP Error 503: Service Unavailable. Giving up after 10 "
        "retries"},
       {busy, "20.0%", 1048576, 2, none, "Sunucu geçici olarak hizmet dışı", false}},
      {"an error after progress on the same line",
       {"[download]  20.0% of 3.00MiB\rERROR: [youtube] x: Video unavailable"},
       {busy, "20.0%", none, none, none, "Video kullanılamıyor", false}},
      {"the newest error of the run counts",
       {"ERROR: [youtube] x: Private video",
        "ERROR: unable to download video data: HTTP Error "
        "403: Forbidden"},
       {busy, "—", none, none, none, "HTTP 403: erişim yok", false}},
      {"warnings are not errors",
       {"WARNING: [youtube] x: n challenge solving failed: Some formats may be missing."},
       {busy, "—", none, none, none, "", false}},
  };
  for (const auto& c : cases) EXPECT_EQ(afterLines(c.lines), c.seen) << c.name;
}

// Each row lands in exactly one count, so the six outcome counts add up to total: in the third
// case 1 done + 2 skipped + 1 pending = 4. The skipped flag outranks both the done status and the
// archive status. A failed row stays failed even when flagged skipped, as the last case shows.
// Rows still downloading, waiting or converting count as pending.
TEST(CountRows, EachRowCountsOnceAndTheSummarySaysSo) {
  const auto row = [](const char* status, bool skipped = false) {
    track t{"t", status, noProgress};
    t.Detail.Skipped = skipped;
    return t;
  };
  const struct {
    std::vector<track> rows;
    const char* summary;
    queueCounts counts;  // total, done, failed, skipped, stopped, cancelled, pending
  } cases[] = {
      {{}, "", {0, 0, 0, 0, 0, 0, 0}},
      {{row("Tamamlandı"), row("Hata"), row("İndiriliyor"), row("Bekliyor")},
       "1/4 tamamlandı · 1 hata",
       {4, 1, 1, 0, 0, 0, 2}},
      {{row("Tamamlandı"), row("Tamamlandı", true), row("Arşivde mevcut", true),
        row("Dönüştürülüyor")},
       "1/4 tamamlandı · 2 atlandı",
       {4, 1, 0, 2, 0, 0, 1}},
      {{row("Durduruldu"), row("İptal edildi"), row("İptal edildi")},
       "0/3 tamamlandı · 1 durduruldu · 2 iptal edildi",
       {3, 0, 0, 0, 1, 2, 0}},
      {{row("Hata", true), row("Tamamlandı"), row("Hata")},
       "1/3 tamamlandı · 2 hata",
       {3, 1, 2, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const queueCounts got = countRows(c.rows);
    // The summary starts with done/total and then adds only the non-zero failed, skipped, stopped
    // and cancelled parts, in that order. Pending is never named, and an empty queue gives an
    // empty line.
    EXPECT_EQ(summaryLine(got), c.summary);
    // Packing the seven counts into vectors makes one comparison whose failure prints every count
    // at once.
    EXPECT_EQ((std::vector<int>{got.total, got.done, got.failed, got.skipped, got.stopped,
                                got.cancelled, got.pending}),
              (std::vector<int>{c.counts.total, c.counts.done, c.counts.failed, c.counts.skipped,
                                c.counts.stopped, c.counts.cancelled, c.counts.pending}))
        << c.summary;
  }
}

// ---- the route ---------------------------------------------------------------------------------

TEST(QueueRoute, TheAnswerItselfAndAStatusAnswerThatStaysAsItWas) {
  // PATH and both data-home variables point at an empty folder so that no tools are found, which
  // the status answer below shows as "tools":false.
  tempFolder none;
  scopedEnv path{"PATH", none.path()};
  scopedEnv xdg{"XDG_DATA_HOME", none.path()};
  scopedEnv localAppData{"LocalAppData", none.path()};
  sharedState st;
  http::response res;
  // The answer is built from st alone. Its object keys come out in alphabetical order because
  // nlohmann::json's default object type sorts them.
  handleQueue(st, {}, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            "{\"counts\":{\"cancelled\":0,\"done\":0,\"failed\":0,\"pending\":0,\"skipped\":0,"
            "\"stopped\":0,\"total\":0},\"rows\":[],\"summary\":\"\"}\n");

  track active{"<b>", "İndiriliyor", "12.0%"};
  // The brace order is Speed, Eta, Wait, Failure, Skipped, the same order afterLines reads them
  // in.
  active.Detail = {1258291, 41, std::nullopt, "", false};
  track failed{"f", "Hata", "3.0%"};
  failed.Detail.Failure = "Video gizli";
  // A failed row with no recorded reason is answered with the fallback reason, as the third row of
  // the expected body shows.
  track unexplained{"u", "Hata", "—"};
  track stopped{"s", "Durduruldu", "5.0%"};
  // The stopped row's reason must come back as an empty string, because only failed rows show a
  // reason.
  stopped.Detail.Failure = "Ağ sorunu";  // not shown: the row did not fail
  st.tracks = {active, failed, unexplained, stopped};
  handleQueue(st, {}, res);
  // Rows carry no title or status, so a front end pairs row i of this answer with track i of the
  // status answer. The counts are failed 2 for the two "Hata" rows, stopped 1, and pending 1 for
  // the downloading row.
  EXPECT_EQ(
      res.body,
      "{\"counts\":{\"cancelled\":0,\"done\":0,\"failed\":2,\"pending\":1,\"skipped\":0,"
      "\"stopped\":1,\"total\":4},\"rows\":["
      "{\"eta\":41,\"reason\":\"\",\"skipped\":false,\"speed\":1258291,\"wait\":null},"
      "{\"eta\":null,\"reason\":\"Video gizli\",\"skipped\":false,\"speed\":null,\"wait\":null},"
      "{\"eta\":null,\"reason\":\"Nedeni "
      "belirsiz\",\"skipped\":false,\"speed\":null,\"wait\":null},"
      "{\"eta\":null,\"reason\":\"\",\"skipped\":false,\"speed\":null,\"wait\":null}],"
      "\"summary\":\"0/4 tamamlandı · 2 hata · 1 durduruldu\"}\n");

  // What the rows know besides never reaches the status answer.
  handleStatus(st, {}, res);
  EXPECT_EQ(res.body,
            "{\"log\":null,\"running\":false,\"tools\":false,\"tracks\":["
            "{\"title\":\"\\u003cb\\u003e\",\"status\":\"İndiriliyor\",\"progress\":\"12.0%\"},"
            "{\"title\":\"f\",\"status\":\"Hata\",\"progress\":\"3.0%\"},"
            "{\"title\":\"u\",\"status\":\"Hata\",\"progress\":\"—\"},"
            "{\"title\":\"s\",\"status\":\"Durduruldu\",\"progress\":\"5.0%\"}]}\n");
}

// A batch through the running service with the yt-dlp stand-in, read back through the route.
struct queueRouteTest : ::testing::Test {
  // Members are built top to bottom, so the folders come first, then the variables pointing at
  // them, then the service. They are destroyed in reverse, so the service is gone before the
  // variables are restored and the folders removed. The data home holds the tools folder, while
  // PATH holds only an empty folder.
  tempFolder data, empty, tmp;
  const std::string toolDir = data / "ZELVORINE Music Archive";
  const std::string scenarioPath = tmp / "scenario.json";
  const std::string recordPath = tmp / "record.txt";
  scopedEnv path{"PATH", empty.path()};
  scopedEnv xdg{"XDG_DATA_HOME", data.path()};
  scopedEnv localAppData{"LocalAppData", data.path()};
  // The scripted tool reads its rules from the scenario file named by this variable.
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", scenarioPath};
  scopedEnv recordEnv{"FAKE_YTDLP_RECORD", recordPath};
  service svc;

  void SetUp() override {
    // open must return a false value before any request is sent to svc.baseURL.
    ASSERT_FALSE(svc.open());
    makeDir(toolDir);
    placeTool("fake-ytdlp", toolDir, "yt-dlp");
    writeFile(toolDir + "/ffmpeg" + std::string(paths::exeSuffix), "", true);
  }
  void TearDown() override {
    // Stopping, then waiting for running to clear, keeps a batch from outliving the test while its
    // folders and variables are torn down.
    post(svc.baseURL + "/stop");
    EXPECT_TRUE(eventually([&] { return !running(); }));
  }
  // Each rule matches a URL by its "match" text and lists the actions the tool performs for it,
  // with an optional exit code.
  void scenario(json rules) { writeFile(scenarioPath, json{{"rules", std::move(rules)}}.dump()); }
  bool running() {
    // running is read under stateMu, the same lock the service's state is read under elsewhere in
    // these tests.
    checkedLock lock(svc.state.stateMu);
    return svc.state.running;
  }
  void start(const std::string& urls) {
    // The form grants permission and names the output folder, format and quality. URLs go one per
    // line, and the route answers "OK" only when the batch is accepted.
    ASSERT_EQ(post(svc.baseURL + "/start", form({{"permit", "yes"},
                                                 {"dir", tmp / "out"},
                                                 {"format", "mp3"},
                                                 {"quality", "320K"},
                                                 {"urls", urls}}))
                  .body,
              "OK");
  }
  json queue() { return json::parse(get(svc.baseURL + "/queue").body); }
  json status() { return json::parse(get(svc.baseURL + "/status").body); }
};

TEST_F(queueRouteTest, EachRowFromItsOwnRunAlignedWithTheTracks) {
  // reached and go form a handshake with the /slow run. The tool touches reached and then blocks
  // until go exists, so the test reads the queue at a known point in that run. The files with a
  // "2" suffix repeat the handshake after the progress line.
  const std::string reached = tmp / "reached", go = tmp / "go";
  // The 700 copies of this line exceed the 600 entries the log keeps, which pushes the /private
  // run's error line out of the log.
  const std::string chatter = "[youtube] x: Downloading webpage\n";
  scenario({
      // Fails with a reason, then the next run fills the log far past what it keeps.
      {{"match", "/private"},
       {"actions",
        {{{"err", "ERROR: [youtube] a: Private video. Sign in if you've been granted\n"}}}},
       {"exit", 1}},
      {{"match", "/chatty"}, {"actions", {{{"repeat", chatter}, {"count", 700}}}}},
      // Fails without any "ERROR:" line of its own.
      {{"match", "/silent"}, {"actions", {{{"out", "[download]  3.0% of 1MiB\n"}}}}, {"exit", 1}},
      {{"match", "/archived"},
       {"actions", {{{"out", "[download] x has already been recorded in the archive\n"}}}}},
      {{"match", "/retry"},
       {"actions",
        {{{"out", "[download]  1.0% of 1MiB at 1.00KiB/s ETA 17:03\n"}},
         {{"err",
           "ERROR: \r[download] Got error: HTTP Error 503: Service Unavailable. Giving up after "
           "10 retries\n"}}}},
       {"exit", 1}},
      {{"match", "/preview"},
       {"actions",
        {{{"err",
           "ERROR: [soundcloud] 1234567890: Requested format is not available. Use --list-formats "
           "for a list of available formats\n"}}}},
       {"exit", 1}},
      {{"match", "/slow"},
       {"actions",
        {{{"out", "[download] Sleeping 6 seconds as required by the site...\n"}},
         {{"touch", reached}},
         {{"waitFile", go}},
         {{"out", "[download]  12.0% of    3.52MiB at    1.20MiB/s ETA 00:41\n"}},
         {{"touch", reached + "2"}},
         {{"waitFile", go + "2"}}}}},
  });
  // Rows exist for every URL from the start, so all eight are seen while /later is still waiting;
  // /later matches no rule.
  start(
      "http://a.test/private\nhttp://a.test/chatty\nhttp://a.test/silent\nhttp://a.test/archived\n"
      "http://a.test/retry\nhttps://soundcloud.test/preview\nhttp://a.test/slow\nhttp://a.test/"
      "later");
  ASSERT_TRUE(eventually([&] { return fileExists(reached); }, 30));
  json q = queue();
  ASSERT_EQ(q["rows"].size(), 8u) << q.dump(1);
  // Row 6 is the /slow run during its site wait, so it reports wait 6 and nothing else.
  EXPECT_EQ(
      q["rows"][6],
      (json{
          {"eta", nullptr}, {"reason", ""}, {"skipped", false}, {"speed", nullptr}, {"wait", 6}}));
  // At this point only /chatty is done. /private, /silent, /retry and /preview have failed and
  // /archived is skipped. /slow is running and /later is waiting, and the summary leaves out these
  // two pending rows.
  EXPECT_EQ(q["summary"], "1/8 tamamlandı · 4 hata · 1 atlandı");

  writeFile(go, "");
  ASSERT_TRUE(eventually([&] { return fileExists(reached + "2"); }, 30));
  // The progress line reaches the row some time after the tool writes it, so the test polls.
  // 1.20MiB/s is 1258291 bytes, and the new report clears the wait.
  EXPECT_TRUE(eventually([&] { return queue()["rows"][6]["speed"] == 1258291; }));
  EXPECT_EQ(
      queue()["rows"][6],
      (json{
          {"eta", 41}, {"reason", ""}, {"skipped", false}, {"speed", 1258291}, {"wait", nullptr}}));

  writeFile(go + "2", "");
  ASSERT_TRUE(eventually([&] { return !running(); }, 30));
  q = queue();
  // Both answers are read after the batch has ended, so they describe the same finished rows.
  const json s = status();
  // The first row's lines have long left the log; its reason has not.
  EXPECT_EQ(s["log"].size(), 600u);
  // /silent failed without an ERROR line, so it gets the fallback reason. /preview gets the
  // preview reason from its [soundcloud] line. Rows that did not fail answer an empty reason.
  const char* reasons[] = {"Video gizli",
                           "",
                           "Nedeni belirsiz",
                           "",
                           "Sunucu geçici olarak hizmet dışı",
                           "Yalnızca 30 saniyelik önizleme sunuluyor",
                           "",
                           ""};
  // Equal lengths let index i name the same item in both answers.
  ASSERT_EQ(q["rows"].size(), s["tracks"].size());
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(q["rows"][i]["reason"], reasons[i]) << i << " " << s["tracks"][i].dump();
    EXPECT_EQ(q["rows"][i]["speed"], nullptr) << i;  // every run has ended
    EXPECT_EQ(q["rows"][i]["eta"], nullptr) << i;
    EXPECT_EQ(q["rows"][i]["wait"], nullptr) << i;
    // Only the item the archive lists was skipped, though its row ends as "Tamamlandı".
    EXPECT_EQ(q["rows"][i]["skipped"], i == 3) << i;
  }
  // The three done rows are /chatty, /slow and /later, and 3 + 4 failed + 1 skipped make the total
  // of 8.
  EXPECT_EQ(q["counts"], (json{{"cancelled", 0},
                               {"done", 3},
                               {"failed", 4},
                               {"pending", 0},
                               {"skipped", 1},
                               {"stopped", 0},
                               {"total", 8}}));
  EXPECT_EQ(q["summary"], "3/8 tamamlandı · 4 hata · 1 atlandı");
  // Any method reads it, as the status route.
  EXPECT_EQ(post(svc.baseURL + "/queue").body, get(svc.baseURL + "/queue").body);
}

// The /long run prints one progress line and then sleeps, which holds the batch on its first row
// while the test stops it.
TEST_F(queueRouteTest, AStoppedBatch) {
  scenario(
      {{{"match", "/long"},
        {"actions",
         {{{"out", "[download]   5.0% of 9MiB at 1.00MiB/s ETA 00:08\n"}}, {{"sleep", 60}}}}}});
  start("http://a.test/long\nhttp://a.test/later\nhttp://a.test/last");
  // ETA 00:08 reads as 8 seconds. Waiting for it ensures the progress line has reached the row
  // before the stop.
  ASSERT_TRUE(eventually([&] { return queue()["rows"][0]["eta"] == 8; }, 30));
  // The two waiting rows count as pending, which the summary never names, so it shows only 0/3.
  EXPECT_EQ(queue()["summary"], "0/3 tamamlandı");
  post(svc.baseURL + "/stop");
  ASSERT_TRUE(eventually([&] { return !running(); }, 30));
  const json q = queue();
  // After the stop, the running row becomes stopped, and the two rows that never began become
  // cancelled.
  EXPECT_EQ(q["summary"], "0/3 tamamlandı · 1 durduruldu · 2 iptal edildi");
  // A stopped row did not fail, and its run is over.
  EXPECT_EQ(q["rows"][0], (json{{"eta", nullptr},
                                {"reason", ""},
                                {"skipped", false},
                                {"speed", nullptr},
                                {"wait", nullptr}}));
}

}  // namespace
