// The download centre as the terminal shows it: the queue answer read, the active row's activity,
// the failure reasons and the skipped rows put together with the status rows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/queue-view.h"

namespace {

using namespace term;

TEST(queueView, QueueAnswerRead) {
  const std::optional<double> none;
  // One well-formed row, one null row and one row with a string speed and a negative eta, so each
  // reading rule is met once.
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
  // An answer that is not a JSON object with rows (a bare array, or HTML) gives an empty result
  // rather than a queue with no rows.
  EXPECT_FALSE(parseQueue("[]"));
  EXPECT_FALSE(parseQueue("<html>"));
}

TEST(queueView, WhatTheActiveRowIsDoing) {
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
  // Speeds use binary units with two decimals (1258291 / 1048576 = 1.20 MiB/s), and the remaining
  // time is mm:ss below an hour and h:mm:ss above it (3835 s = 1:03:55). A fractional wait is
  // shown as a whole number of seconds (4.5 gives 5), and with no values at all the text is empty.
  for (const auto& c : cases)
    EXPECT_EQ(activityText({c.speed, c.eta, c.wait, ""}), c.shown) << c.shown;
}

TEST(queueView, DownloadCentreFromRowsAndTheQueueAnswer) {
  using rows = std::vector<trackRow>;
  // Only the status varies between rows; the other two fields are fixed.
  const auto row = [](const char* status) { return trackRow{"t", status, "—"}; };
  // idle carries nothing, fast carries a speed and an eta of 2 s, and gone carries only a failure
  // reason.
  const queueRowInfo idle{}, fast{1258291, 2, std::nullopt, ""},
      gone{std::nullopt, std::nullopt, std::nullopt, "Video gizli"};
  const struct {
    const char* name;
    rows tracks;
    queueAnswer queue;
    std::vector<std::string> reasons;
    // Index of the first row whose status is a working one ("İndiriliyor" or "Dönüştürülüyor"), or
    // -1 when there is none.
    int active;
    const char* counts;
    // Activity of the queue row at the active index, so an idle queue row there gives "" even
    // though a later row has a speed.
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
  // A reason shows only beside a "Hata" row. A queue answer whose row count differs from the track
  // count (3 rows for 2 tracks) contributes no counts and no speed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const queueView v = viewQueue(c.tracks, c.queue);
    EXPECT_EQ(v.reasons, c.reasons);
    // One skipped flag per track in every case, even when the queue answer is not used.
    EXPECT_EQ(v.skipped.size(), c.tracks.size());
    EXPECT_EQ(v.active, c.active);
    EXPECT_EQ(v.counts, c.counts);
    EXPECT_EQ(v.speed, c.speed);
  }
}

// A row the archive skipped is marked as such, so that it is not shown as downloaded: the
// service says so for a row that ended as "Tamamlandı".
TEST(queueView, SkippedRowsAreMarked) {
  const std::vector<trackRow> tracks = {
      {"a", "Tamamlandı", "100%"}, {"b", "Tamamlandı", "100%"}, {"c", "Arşivde mevcut", "—"}};
  const auto q = parseQueue(
      R"({"counts":{},"rows":[{"eta":null,"reason":"","skipped":true,"speed":null,"wait":null},)"
      R"({"eta":null,"reason":"","skipped":false,"speed":null,"wait":null},)"
      R"({"eta":null,"reason":"","skipped":true,"speed":null,"wait":null}],)"
      R"("summary":"1/3 tamamlandı · 2 atlandı"})");
  ASSERT_TRUE(q);
  const queueView v = viewQueue(tracks, *q);
  // The flags come from each queue row's "skipped" field, in row order.
  EXPECT_EQ(v.skipped, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(v.counts, "1/3 tamamlandı · 2 atlandı");
  EXPECT_EQ(archiveNote("flac"),
            "“Arşivde mevcut” satırlar daha önce indirilmiş olarak atlandı. Yeniden indirmek için "
            "hedef klasördeki .archive-flac.txt dosyasından satırlarını silin.");
  // With an empty format name, the note names the file with the "<biçim>" placeholder.
  EXPECT_NE(archiveNote("").find(".archive-<biçim>.txt"), std::string::npos);
}

}  // namespace
