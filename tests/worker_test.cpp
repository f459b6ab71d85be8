// The download worker, run directly against the fake yt-dlp, and its pieces: the line reader,
// the line rules and the argument list.
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "base/scope.h"
#include "queue/lines.h"
#include "queue/worker.h"
#include "platform/paths.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using nlohmann::json;

// ---- line reader -------------------------------------------------------------------------------

// Feeds the reader one chunk per read; a chunk "<error>" reads as a read error.
struct chunkSource {
  std::vector<std::string> chunks;
  std::size_t next = 0, offset = 0;
  // Each call serves up to len bytes of the current chunk from offset, and moves to the next chunk
  // once this one is used up. It returns 0 at the end and -1 for the error marker. An empty chunk
  // returns 0 at once, which the reader takes as the end.
  long operator()(char* buf, std::size_t len) {
    if (next == chunks.size()) return 0;
    // The error chunk is never consumed, so every later read fails as well.
    if (chunks[next] == "<error>") return -1;
    const std::string& c = chunks[next];
    const std::size_t n = std::min(len, c.size() - offset);
    std::copy_n(c.data() + offset, n, buf);
    offset += n;
    if (offset == c.size()) ++next, offset = 0;
    return static_cast<long>(n);
  }
};

// Drains the reader, copying each line into a string as it arrives. The too-long flag and the
// buffer capacity are read only after the last line.
std::vector<std::string> readAll(std::vector<std::string> chunks, std::size_t maxSize,
                                 bool* tooLong = nullptr, std::size_t* capacity = nullptr) {
  lineReader reader(chunkSource{std::move(chunks)}, maxSize);
  std::vector<std::string> out;
  for (std::string_view line; reader.next(line);) out.emplace_back(line);
  if (tooLong) *tooLong = reader.tooLong();
  if (capacity) *capacity = reader.capacity();
  return out;
}

TEST(LineReader, SplitsLines) {
  struct testCase {
    std::vector<std::string> chunks;
    std::vector<std::string> lines;
  };
  const testCase cases[] = {
      {{"a\nb\n"}, {"a", "b"}},
      {{"a\r\nb"}, {"a", "b"}},  // CR LF; a last line without "\n"
      {{"\n\n"}, {"", ""}},      // empty lines are lines
      {{"a\n\r\n"}, {"a", ""}},
      {{"x\r"}, {"x"}},  // the last piece loses its "\r" too
      {{"a\n\r"}, {"a", ""}},
      {{"a\r\r\n"}, {"a\r"}},  // only one "\r" goes
      {{"a\rb\n"}, {"a\rb"}},
      {{"ab", "c\r", "\nd", "e"}, {"abc", "de"}},  // lines across reads
      {{"", "a\n"}, {}},                           // a read of nothing is the end
      {{"abc", "<error>", "def\n"}, {"abc"}},      // a read error ends it, keeping what came
      {{"\xff\xfe\n"}, {"\xff\xfe"}},              // bytes pass unchanged
      {{}, {}},
  };
  for (const auto& c : cases) {
    // It starts true, so the check below proves the reader reports false.
    bool tooLong = true;
    EXPECT_EQ(readAll(c.chunks, lineReader<chunkSource>::defaultMaxSize, &tooLong), c.lines)
        << ::testing::PrintToString(c.chunks);
    EXPECT_FALSE(tooLong);
  }
}

// The limit of 8 counts the whole line, including its "\r" and "\n". Once a line is too long,
// reading stops, and no later line is returned.
TEST(LineReader, StopsAtALineLongerThanItsLimit) {
  struct testCase {
    std::string input;
    std::vector<std::string> lines;
    bool tooLong;
  };
  const testCase cases[] = {
      {"1234567\nab", {"1234567", "ab"}, false},  // seven bytes and "\n" fill the 8 exactly
      {"123456\r\nab", {"123456", "ab"}, false},
      {"12345678\nab\n", {}, true},         // eight bytes and "\n" do not fit
      {"ab\n12345678\nc\n", {"ab"}, true},  // earlier lines still count
      {"ab\ncd\nef\ngh\nij\n", {"ab", "cd", "ef", "gh", "ij"}, false},  // the buffer is reused
      {"12345678", {}, true},  // a full buffer without "\n"
      {"1234567", {"1234567"}, false},
  };
  for (const auto& c : cases) {
    bool tooLong = false;
    EXPECT_EQ(readAll({c.input}, 8, &tooLong), c.lines) << c.input;
    EXPECT_EQ(tooLong, c.tooLong) << c.input;
  }
}

// Capacity starts at 4096 and doubles while a line needs more. A 10000-byte line plus "\n" needs
// 10001 bytes, more than 8192, so the buffer reaches 16384. Growth stops at the limit, here
// 1048576.
TEST(LineReader, GrowsFromFourKilobytesUpToOneMebibyte) {
  std::size_t capacity = 0;
  EXPECT_EQ(readAll({"short\n"}, lineReader<chunkSource>::defaultMaxSize, nullptr, &capacity),
            std::vector<std::string>{"short"});
  EXPECT_EQ(capacity, 4096u);

  const std::string tenK(10000, 'y');
  EXPECT_EQ(readAll({tenK + "\n"}, lineReader<chunkSource>::defaultMaxSize, nullptr, &capacity),
            std::vector<std::string>{tenK});
  EXPECT_EQ(capacity, 16384u);

  // The largest line that fits: 1 MiB with its "\n".
  const std::string fits(1048575, 'z');
  bool tooLong = true;
  auto lines = readAll({fits + "\nnext\n"}, 1048576, &tooLong, &capacity);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], fits);
  EXPECT_FALSE(tooLong);
  EXPECT_EQ(capacity, 1048576u);

  lines = readAll({fits + "z\nnext\n"}, 1048576, &tooLong, &capacity);
  EXPECT_TRUE(lines.empty());
  EXPECT_TRUE(tooLong);
  EXPECT_EQ(capacity, 1048576u);
}

// ---- line rules --------------------------------------------------------------------------------

TEST(FollowOutput, StatusAndProgressRules) {
  struct testCase {
    std::string line;
    std::string status;
    std::string progress;
  };
  const std::string busy = "İndiriliyor", before = "12.0%";
  // Progress comes only from lines that contain "[download]" (case matters, position does not). It
  // is the first whitespace-separated field ending in "%", copied as written, and no-break spaces
  // count as white space. "[ExtractAudio]" or "[Metadata]" switches to converting and resets
  // progress to "—", even after a progress field on the same line.
  const testCase cases[] = {
      {"[download]  45.3% of 3.20MiB at 1.00MiB/s ETA 00:02", busy, "45.3%"},
      {"[download] 100% of 3.20MiB in 00:00:01", busy, "100%"},
      {"[download] Destination: song.webm", busy, before},  // no field ending in "%"
      {"[youtube] abc: 50% done", busy, before},            // no "[download]"
      {"50%", busy, before},
      {"[download] 12%abc 13%", busy, "13%"},  // first field ENDING in "%"
      {"x[download]y 7%", busy, "7%"},         // the marker anywhere
      {"[download]\t\xC2\xA0"
       "5.0%\xC2\xA0of",
       busy, "5.0%"},                       // Unicode white space
      {"[download] ~5.0%", busy, "~5.0%"},  // the token as written
      {"[download] %", busy, "%"},
      {"[download]5%", busy, "[download]5%"},
      {"[Download] 5%", busy, before},  // case matters
      {"[download] song has already been recorded in the archive", "Arşivde mevcut", before},
      {"[download] song.mp3 has already been downloaded", "Arşivde mevcut", before},
      {"[download] already been downloaded 100%", "Arşivde mevcut", "100%"},
      {"song has already been recorded in the archive", busy, before},  // needs "[download]"
      {"[ExtractAudio] Destination: song.mp3", "Dönüştürülüyor", "—"},
      {"[Metadata] Adding metadata to \"song.mp3\"", "Dönüştürülüyor", "—"},
      {"[metadata] x", busy, before},
      {"[download] 30.0% [Metadata]", "Dönüştürülüyor", "—"},  // progress, then the reset
      {"", busy, before},
  };
  // Each case starts from a busy row that already shows 12.0%, so an unchanged progress proves the
  // line was ignored.
  for (const auto& c : cases) {
    track row{"t", busy, before};
    followOutput(row, c.line);
    EXPECT_EQ(row.Status, c.status) << c.line;
    EXPECT_EQ(row.Progress, c.progress) << c.line;
    EXPECT_EQ(row.Title, "t");
  }
}

// Once a row is converting, its status sticks, but progress still follows new download lines.
TEST(FollowOutput, AfterConversionOnlyProgressFollows) {
  track row{"t", "Dönüştürülüyor", "—"};
  followOutput(row, "[download]  60.0%");
  EXPECT_EQ(row.Status, "Dönüştürülüyor");
  EXPECT_EQ(row.Progress, "60.0%");
}

// ---- arguments ---------------------------------------------------------------------------------

#ifndef _WIN32  // POSIX path rules
TEST(DownloadArgs, TheFullList) {
  // The archive file is joined and cleaned from the folder, and the ffmpeg location is the cleaned
  // folder of the ffmpeg path. The output folder after -P is passed exactly as sent.
  const std::vector<std::string> expected = {
      "--ignore-config",
      "--newline",
      "--progress",
      "--no-playlist",
      "--continue",
      "--no-overwrites",
      "--windows-filenames",
      "--download-archive",
      "/music/Arşiv/.archive-flac.txt",  // joined and cleaned
      "--ffmpeg-location",
      "/opt/ff/bin",
      "-x",
      "--audio-format",
      "flac",
      "--audio-quality",
      "0",
      "--embed-metadata",
      "-P",
      "/music//Arşiv/x/../",  // as sent
      "-o",
      "%(title).180S [%(id)S].%(ext)s",
      "-f",
      "ba[format_id!*=preview]/b[format_id!*=preview]",  // no 30-second previews
      "--",
      "https://example.test/watch?v=1"};
  const auto args = downloadArgs("/music//Arşiv/x/../", "flac", "/opt/ff//bin/ffmpeg", "0",
                                 "https://example.test/watch?v=1");
  EXPECT_EQ(args, expected);
  // Other tests read indexes 8, 10 and 18 of this 25-item list, so its order matters.
  EXPECT_EQ(args.size(), 25u);
}

// Each folder and format gets its own ".archive-<format>.txt", in the cleaned folder.
TEST(DownloadArgs, ArchiveFilePerFormatAndFolder) {
  struct testCase {
    std::string dir, format, archive;
  };
  const testCase cases[] = {
      {"/m", "mp3", "/m/.archive-mp3.txt"},
      {"/m/", "opus", "/m/.archive-opus.txt"},
      {"/m/./a//b", "vorbis", "/m/a/b/.archive-vorbis.txt"},
      {"/", "wav", "/.archive-wav.txt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(downloadArgs(c.dir, c.format, "/f/ffmpeg", "0", "http://u")[8], c.archive) << c.dir;
}
#else
// The same rules with Windows paths: joined and cleaned with backslashes.
TEST(DownloadArgs, ArchiveFilePerFormatAndFolder) {
  struct testCase {
    std::string dir, format, archive;
  };
  const testCase cases[] = {
      {"C:\\m", "mp3", "C:\\m\\.archive-mp3.txt"},
      {"C:/m/", "opus", "C:\\m\\.archive-opus.txt"},
      {"C:\\m\\.\\a\\\\b", "vorbis", "C:\\m\\a\\b\\.archive-vorbis.txt"},
      {"C:\\", "wav", "C:\\.archive-wav.txt"},
  };
  // The same positions hold on Windows: 8 is the archive, 10 is the ffmpeg folder and 18 is the
  // folder as sent.
  for (const auto& c : cases) {
    const auto args = downloadArgs(c.dir, c.format, "C:\\f\\ffmpeg.exe", "0", "http://u");
    EXPECT_EQ(args[8], c.archive) << c.dir;
    EXPECT_EQ(args[10], "C:\\f");
    EXPECT_EQ(args[18], c.dir);  // as sent
  }
}
#endif

// ---- the worker --------------------------------------------------------------------------------

struct workerTest : ::testing::Test {
  tempFolder tmp;
  const std::string scenarioPath = tmp / "scenario.json";
  const std::string recordPath = tmp / "record.txt";
  const std::string out = tmp / "out";
  // These variables tell the fake tool which scenario to follow and where to append one JSON line
  // per run with its arguments.
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", scenarioPath};
  scopedEnv recordEnv{"FAKE_YTDLP_RECORD", recordPath};
  sharedState st;

  // The rules sit beside the members that the chosen tool build expects, and are written as one
  // JSON file.
  void scenario(json rules, toolBuild build = toolBuild::plain) {
    json s = shapeMembers(build);
    s["rules"] = std::move(rules);
    writeFile(scenarioPath, s.dump());
  }

  // What the start route leaves behind for the worker.
  void prepare(const std::vector<std::string>& urls) {
    checkedLock lock(st.stateMu);
    st.running = true;
    st.tracks.clear();
    for (const auto& u : urls) st.tracks.push_back({u, "Bekliyor", "—"});
  }

  void run(const std::vector<std::string>& urls,
           const std::string& ytdlp = fakePath("fake-ytdlp")) {
    // The call returns only when the whole queue is done, so tests that need to look in while a
    // tool runs call it from a thread.
    downloadQueue(st, urls, out, "mp3", "/opt/ff/ffmpeg", "320K", ytdlp);
  }

  std::vector<std::string> log() {
    checkedLock lock(st.stateMu);
    return {st.logLines.begin(), st.logLines.end()};
  }
  std::vector<std::pair<std::string, std::string>> rows() {
    checkedLock lock(st.stateMu);
    std::vector<std::pair<std::string, std::string>> r;
    for (const track& t : st.tracks) r.emplace_back(t.Status, t.Progress);
    return r;
  }
  // No record file means the tool never ran.
  std::vector<json> recorded() {
    std::vector<json> runs;
    if (!fileExists(recordPath)) return runs;
    std::istringstream in(readFile(recordPath));
    for (std::string line; std::getline(in, line);) runs.push_back(json::parse(line));
    return runs;
  }
  // The worker must clear running and the active command on every exit path.
  void expectIdle() {
    checkedLock lock(st.stateMu);
    EXPECT_FALSE(st.running);
    EXPECT_EQ(st.activeCmd, nullptr);
  }
};

using rowList = std::vector<std::pair<std::string, std::string>>;

TEST_F(workerTest, ThreeUrlsAllSucceed) {
  // An empty match applies to every URL here.
  scenario({{{"match", ""},
             {"actions",
              {{{"out", "[generic] tone: Requesting header\n"}},
               {{"out", "[download]  50.0% of 3.00MiB at 1.00MiB/s ETA 00:01\n"}},
               {{"out", "[ExtractAudio] Destination: tone.mp3\n"}}}}}});
  const std::vector<std::string> urls = {"http://a.test/1", "http://a.test/2", "https://a.test/3"};
  prepare(urls);
  run(urls);

  // A run that exits well ends at "Tamamlandı" and "100%", even though its output reached only
  // 50%.
  EXPECT_EQ(rows(), rowList(3, {"Tamamlandı", "100%"}));
  std::vector<std::string> expected;
  // Each URL's lines are logged as written, followed by its completion line, and one closing line
  // ends the queue.
  for (const auto& u : urls) {
    expected.insert(expected.end(), {"[generic] tone: Requesting header",
                                     "[download]  50.0% of 3.00MiB at 1.00MiB/s ETA 00:01",
                                     "[ExtractAudio] Destination: tone.mp3", "Tamamlandı: " + u});
  }
  expected.push_back("Kuyruk sona erdi.");
  EXPECT_EQ(log(), expected);
  expectIdle();

  const auto runs = recorded();
  ASSERT_EQ(runs.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i].get<std::vector<std::string>>(),
              downloadArgs(out, "mp3", "/opt/ff/ffmpeg", "320K", urls[i]));
    EXPECT_EQ(runs[i][8], paths::join(out, ".archive-mp3.txt"));
    EXPECT_EQ(runs[i][10], paths::dir("/opt/ff/ffmpeg"));
    EXPECT_EQ(runs[i][18], out);
  }
}

TEST_F(workerTest, RowsMoveOneAfterTheOther) {
  const std::string reached = tmp / "reached", go = tmp / "go";
  // The second URL's run touches "reached" and then waits for "go". Its "[Metadata]" line after
  // 10% leaves the row converting at "—".
  scenario({{{"match", "/2"},
             {"actions",
              {{{"out", "[download]  10.0%\n[Metadata] Adding metadata\n"}},
               {{"touch", reached}},
               {{"waitFile", go}}}}},
            {{"match", ""}, {"actions", {{{"out", "[download]  99.9%\n"}}}}}});
  const std::vector<std::string> urls = {"http://a.test/1", "http://a.test/2", "http://a.test/3"};
  prepare(urls);
  // However the test leaves, the tool is let go and the worker joined.
  std::jthread worker([&] { run(urls); });
  scopeExit release([&] { writeFile(go, ""); });
  EXPECT_TRUE(eventually([&] { return rows()[1].first == "Dönüştürülüyor"; }));
  // While the second run waits, the first row is done and the third has not started: URLs run one
  // at a time, in order.
  EXPECT_EQ(rows(), (rowList{{"Tamamlandı", "100%"}, {"Dönüştürülüyor", "—"}, {"Bekliyor", "—"}}));
  {
    checkedLock lock(st.stateMu);
    EXPECT_TRUE(st.running);
    // A command is recorded as active while a tool runs.
    ASSERT_NE(st.activeCmd, nullptr);
    EXPECT_TRUE(st.activeCmd->started());
  }
  // Writing "go" lets the waiting tool exit so the queue can finish; release writes it again
  // harmlessly.
  writeFile(go, "");
  worker.join();
  EXPECT_EQ(rows(), rowList(3, {"Tamamlandı", "100%"}));
  expectIdle();
}

TEST_F(workerTest, AFailedRunDoesNotEndTheBatch) {
  scenario({{{"match", "/1"},
             {"actions", {{{"out", "[download]  42.0% of 1MiB\n"}}, {{"err", "ERROR: gone\n"}}}},
             {"exit", 2}}});
  const std::vector<std::string> urls = {"http://a.test/1", "http://a.test/2"};
  prepare(urls);
  run(urls);
  // A non-zero exit marks only its own row "Hata", keeping the 42.0% it reached, and the next URL
  // still runs. The log names the exit status.
  EXPECT_EQ(rows(), (rowList{{"Hata", "42.0%"}, {"Tamamlandı", "100%"}}));
  EXPECT_EQ(log(), (std::vector<std::string>{"[download]  42.0% of 1MiB", "ERROR: gone",
                                             "İşlem sonucu: exit status 2",
                                             "Tamamlandı: http://a.test/2", "Kuyruk sona erdi."}));
  expectIdle();
}

TEST_F(workerTest, OutputLinesAsTheToolWroteThem) {
  // Standard error and output share one pipe; CR LF endings, empty lines, invalid UTF-8 and a
  // last line without "\n" all arrive.
  scenario({{{"match", ""},
             {"actions",
              {{{"out", "a\r\n\r\n\n"}},
               {{"err", "warn\n"}},
               {{"hex", "ff0a"}},
               {{"out", "[download]  66.6% of 2MiB"}}}},
             {"exit", 1}}});
  prepare({"http://a.test/1"});
  run({"http://a.test/1"});
  // CR LF loses its "\r", empty lines stay, the lone 0xFF byte passes unchanged, and error output
  // appears in the order it was written.
  EXPECT_EQ(log(),
            (std::vector<std::string>{"a", "", "", "warn", "\xff", "[download]  66.6% of 2MiB",
                                      "İşlem sonucu: exit status 1", "Kuyruk sona erdi."}));
  // The last line was inspected too: a failed row keeps the progress it reached.
  EXPECT_EQ(rows(), (rowList{{"Hata", "66.6%"}}));
}

TEST_F(workerTest, AnArchivedItemEndsCompleted) {
  const std::string reached = tmp / "reached", go = tmp / "go";
  scenario({{{"match", ""},
             {"actions",
              {{{"out", "[download] tone has already been recorded in the archive\n"}},
               {{"touch", reached}},
               {{"waitFile", go}}}}}});
  prepare({"http://a.test/1"});
  std::jthread worker([&] { run({"http://a.test/1"}); });
  scopeExit release([&] { writeFile(go, ""); });
  // The archive status shows while the tool still runs, but a successful exit still ends the row
  // as completed.
  EXPECT_TRUE(eventually([&] { return rows()[0].first == "Arşivde mevcut"; }));
  writeFile(go, "");
  worker.join();
  EXPECT_EQ(rows(), (rowList{{"Tamamlandı", "100%"}}));
}

TEST_F(workerTest, AnOverLongLineEndsReadingForThatUrlOnly) {
  // More than the 1 MiB limit plus what a pipe can hold, so the tool cannot finish its writes.
  scenario({{{"match", "/1"},
             {"actions",
              {{{"out", "[download]  10.0%\n"}},
               {{"repeat", "x"}, {"count", 3 << 20}},
               {{"out", "\n[download]  90.0%\n"}}}}},
            {{"match", "/2"}, {"actions", {{{"out", "[download]  20.0%\n"}}}}}});
  const std::vector<std::string> urls = {"http://a.test/1", "http://a.test/2"};
  prepare(urls);
  run(urls);
  const auto lines = log();
  // Six lines in all: the 10% line, the over-long marker, the run's result, then the second URL's
  // lines and the closing line.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "[download]  10.0%");
  EXPECT_EQ(lines[1], overLongLine);                               // why the row fails
  EXPECT_EQ(lines[2].rfind("İşlem sonucu: ", 0), 0u) << lines[2];  // the reader never saw 90%
  EXPECT_EQ(lines[3], "[download]  20.0%");
  EXPECT_EQ(lines[4], "Tamamlandı: http://a.test/2");
  EXPECT_EQ(lines[5], "Kuyruk sona erdi.");
  // The first row keeps the last progress it saw, 10.0%.
  EXPECT_EQ(rows(), (rowList{{"Hata", "10.0%"}, {"Tamamlandı", "100%"}}));
}

TEST_F(workerTest, MissingToolFailsEveryRow) {
  const std::string gone = tmp / "gone/yt-dlp";
  const std::vector<std::string> urls = {"http://a.test/1", "http://a.test/2", "http://a.test/3"};
  prepare(urls);
  run(urls, gone);
  // A tool that cannot start leaves each row failed at "—" with the failure "Başlatılamadı". It
  // gets one log line per URL naming the missing path, and no result line.
  EXPECT_EQ(rows(), rowList(3, {"Hata", "—"}));
  {
    checkedLock lock(st.stateMu);
    for (const track& t : st.tracks) EXPECT_EQ(t.Detail.Failure, "Başlatılamadı");
  }
  const auto lines = log();
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_NE(lines[i].find(gone), std::string::npos) << lines[i];
  EXPECT_EQ(lines[3], "Kuyruk sona erdi.");
  expectIdle();
}

TEST_F(workerTest, StopBeforeTheFirstUrl) {
  const std::vector<std::string> urls = {"http://a.test/1", "http://a.test/2"};
  prepare(urls);
  {
    checkedLock lock(st.stateMu);
    // The stop is set before the worker starts, so it must never launch the tool.
    st.stopRequested = true;
  }
  run(urls);
  // Every row reads cancelled, and only the closing line is logged.
  EXPECT_EQ(rows(), rowList(2, {"İptal edildi", "—"}));
  EXPECT_EQ(log(), std::vector<std::string>{"Kuyruk sona erdi."});
  EXPECT_TRUE(recorded().empty());
  expectIdle();
}

TEST_F(workerTest, AStopSeenWhenARunEndsWinsOverItsSuccess) {
  // The flag is set while the first tool runs, without a kill: the run still ends well, but the
  // row reads stopped and the rest never starts.
  const std::string reached = tmp / "reached", go = tmp / "go";
  scenario(
      {{{"match", "/1"},
        {"actions", {{{"out", "[download]  5.0%\n"}}, {{"touch", reached}}, {{"waitFile", go}}}}}});
  const std::vector<std::string> urls = {"http://a.test/1", "http://a.test/2", "http://a.test/3"};
  prepare(urls);
  std::jthread worker([&] { run(urls); });
  scopeExit release([&] { writeFile(go, ""); });
  ASSERT_TRUE(eventually([&] { return fileExists(reached); }));
  {
    checkedLock lock(st.stateMu);
    st.stopRequested = true;
  }
  writeFile(go, "");
  worker.join();
  // The stopped row keeps its 5.0% and the rest read cancelled. The log still shows the first
  // URL's completion line, and the tool ran once.
  EXPECT_EQ(rows(),
            (rowList{{"Durduruldu", "5.0%"}, {"İptal edildi", "—"}, {"İptal edildi", "—"}}));
  EXPECT_EQ(log(), (std::vector<std::string>{"[download]  5.0%", "Tamamlandı: http://a.test/1",
                                             "Kuyruk sona erdi."}));
  EXPECT_EQ(recorded().size(), 1u);
  expectIdle();
}

#ifndef _WIN32
// In every shape: the single-file launcher ends as its worker did, its runtime removed first.
struct workerSignals : workerTest, ::testing::WithParamInterface<toolBuild> {
  toolTempFolder toolTmp;
};

// Each URL makes the tool raise a different signal. The result line names each signal in
// lower-case words, and every row fails at "—".
TEST_P(workerSignals, ASignalIsNamedInLowerCase) {
  scenario({{{"match", "/term"}, {"actions", {{{"raise", SIGTERM}}}}},
            {{"match", "/hup"}, {"actions", {{{"raise", SIGHUP}}}}},
            {{"match", "/segv"}, {"actions", {{{"raise", SIGSEGV}}}}}},
           GetParam());
  const std::vector<std::string> urls = {"http://a.test/term", "http://a.test/hup",
                                         "http://a.test/segv"};
  prepare(urls);
  run(urls, placeYtdlp(GetParam(), tmp.path()));
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "İşlem sonucu: signal: terminated", "İşlem sonucu: signal: hangup",
                       "İşlem sonucu: signal: segmentation fault", "Kuyruk sona erdi."}));
  EXPECT_EQ(rows(), rowList(3, {"Hata", "—"}));
  // Nothing is left in the tool's temporary folder after the signals.
  EXPECT_TRUE(listDir(toolTmp.path()).empty());
}

// Each build's name becomes the suffix of its test name.
INSTANTIATE_TEST_SUITE_P(Builds, workerSignals, ::testing::ValuesIn(toolBuilds),
                         [](const auto& test) { return std::string(buildName(test.param)); });
#endif

TEST_F(workerTest, AnOverLongLineIsReadWholeButLoggedCut) {
  // The marker sits beyond what the log keeps of the line: the row still sees it.
  const std::string line = "[download] " + std::string(100000, 'x') + "  42.0% of 3MiB";
  scenario({{{"match", ""}, {"actions", {{{"out", line + "\n"}}}}, {"exit", 1}}});
  prepare({"http://a.test/1"});
  run({"http://a.test/1"});
  EXPECT_EQ(rows(), (rowList{{"Hata", "42.0%"}}));
  const auto lines = log();
  ASSERT_FALSE(lines.empty());
  // The log keeps maxLogLineBytes - 3 bytes of the line and adds "…", which is three bytes in
  // UTF-8, so the logged line is exactly maxLogLineBytes long.
  EXPECT_EQ(lines[0], line.substr(0, maxLogLineBytes - 3) + "…");
}

}  // namespace
