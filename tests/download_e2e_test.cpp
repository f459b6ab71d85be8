// Batches downloaded by the real yt-dlp and FFmpeg from a local HTTP server that serves a tone
// made at test time.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "app/service.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/file-server.h"
#include "support/support.h"

namespace {

#ifndef _WIN32

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

// What ffprobe says about the first audio stream of a file.
std::string codecOf(const std::string& ffprobe, const std::string& file) {
  // Asks ffprobe for the codec name alone, with no key or section wrapper, within a 60-second
  // deadline.
  const plat::collected c =
      plat::runCollected(ffprobe,
                         {"-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name", "-of", "default=noprint_wrappers=1:nokey=1", file},
                         {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60)});
  std::string out = c.output;
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Every test gets new temporary folders for the served media, the download target and the per-user
// data, plus a new service.
struct downloadE2E : ::testing::Test {
  tempFolder media, out, emptyData;
  // The real tools come from the search path; the per-user tools folder is empty.
  scopedEnv xdg{"XDG_DATA_HOME", emptyData.path()};
  std::string ffmpeg = plat::searchPath("ffmpeg");
  std::string ffprobe = plat::searchPath("ffprobe");
  std::string ytdlp = plat::searchPath("yt-dlp");
  service svc;

  void SetUp() override {
    ASSERT_FALSE(ffmpeg.empty()) << "ffmpeg is not installed";
    ASSERT_FALSE(ffprobe.empty()) << "ffprobe is not installed";
    ASSERT_FALSE(ytdlp.empty()) << "yt-dlp is not installed";
    // open is expected to return a false result here.
    ASSERT_FALSE(svc.open());
    // The two-second tone that most tests serve and download.
    makeTone("tone.wav", 2);
  }
  // A sine tone of the given length.
  void makeTone(const std::string& name, int seconds, const std::vector<std::string>& format = {}) {
    std::vector<std::string> args = {"-nostdin",
                                     "-loglevel",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "sine=frequency=440:duration=" + std::to_string(seconds)};
    args.insert(args.end(), format.begin(), format.end());
    args.push_back(media / name);
    const plat::collected made = plat::runCollected(
        ffmpeg, args, {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120)});
    ASSERT_FALSE(made.status.failed) << made.status.text;
  }
  // Stops any batch and waits up to 120 seconds for it to end, so no batch outlives the test.
  void TearDown() override {
    post(svc.baseURL + "/stop");
    EXPECT_TRUE(eventually([&] { return !running(); }, 120));
  }

  bool running() {
    // running is read under stateMu, the mutex the batch uses for its state.
    checkedLock lock(svc.state.stateMu);
    return svc.state.running;
  }
  // Starts a batch and watches every status its one row passes through until the batch ends.
  std::vector<std::string> runBatch(const std::string& url, const std::string& format) {
    const auto a = post(svc.baseURL + "/start", form({{"permit", "yes"},
                                                      {"dir", out.path()},
                                                      {"format", format},
                                                      {"quality", "128K"},
                                                      {"urls", url}}));
    EXPECT_EQ(a.body, "OK");
    std::vector<std::string> seen;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    for (;;) {
      bool busy;
      {
        checkedLock lock(svc.state.stateMu);
        busy = svc.state.running;
        if (!svc.state.tracks.empty() &&
            (seen.empty() || seen.back() != svc.state.tracks[0].Status))
          seen.push_back(svc.state.tracks[0].Status);
      }
      if (!busy || std::chrono::steady_clock::now() > end) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_FALSE(running()) << "the batch did not end in time";
    return seen;
  }
  json status() { return json::parse(get(svc.baseURL + "/status").body); }
  // A set, so the check ignores listing order; dot files such as the archives are included.
  std::set<std::string> files() {
    const auto names = listDir(out.path());
    return {names.begin(), names.end()};
  }
};

// The archive line "generic tone" is what lets the second batch skip the item.
TEST_F(downloadE2E, DownloadsConvertsAndRemembers) {
  fileServer server(media.path());
  const std::string url = server.url("tone.wav");

  // First batch: the tone is fetched and converted to mp3.
  runBatch(url, "mp3");
  json s = status();
  ASSERT_EQ(s["tracks"].size(), 1u);
  EXPECT_EQ(s["tracks"][0]["status"], "Tamamlandı") << s.dump(1);
  EXPECT_EQ(s["tracks"][0]["progress"], "100%");
  EXPECT_EQ(s["log"].back(), "Kuyruk sona erdi.");
  EXPECT_EQ(s["log"][s["log"].size() - 2], "Tamamlandı: " + url);
  EXPECT_EQ(files(), (std::set<std::string>{".archive-mp3.txt", "tone [tone].mp3"}));
  EXPECT_EQ(codecOf(ffprobe, out / "tone [tone].mp3"), "mp3");
  EXPECT_EQ(readFile(out / ".archive-mp3.txt"), "generic tone\n");
  // Requests seen so far, the baseline for proving that the flac batch fetches again.
  const int fetched = server.gets();
  EXPECT_GE(fetched, 1);

  // Second batch of the same URL: the archive knows it, so nothing is fetched again; the row
  // shows it while the tool runs and still ends completed.
  const auto seen = runBatch(url, "mp3");
  // The archive status shows only while the tool runs, which is why runBatch records every change
  // and not only the final state.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "Arşivde mevcut"), seen.end())
      << ::testing::PrintToString(seen);
  s = status();
  EXPECT_EQ(s["tracks"][0]["status"], "Tamamlandı");
  EXPECT_EQ(s["tracks"][0]["progress"], "100%");
  bool recordedLine = false;
  for (const auto& line : s["log"])
    recordedLine = recordedLine ||
                   line.get<std::string>().find("has already been recorded") != std::string::npos;
  EXPECT_TRUE(recordedLine) << s["log"].dump(1);
  EXPECT_EQ(files(), (std::set<std::string>{".archive-mp3.txt", "tone [tone].mp3"}));

  // Another format keeps its own archive, so the same item is downloaded again.
  runBatch(url, "flac");
  s = status();
  EXPECT_EQ(s["tracks"][0]["status"], "Tamamlandı") << s.dump(1);
  EXPECT_EQ(files(), (std::set<std::string>{".archive-mp3.txt", ".archive-flac.txt",
                                            "tone [tone].mp3", "tone [tone].flac"}));
  EXPECT_EQ(codecOf(ffprobe, out / "tone [tone].flac"), "flac");
  EXPECT_EQ(readFile(out / ".archive-flac.txt"), "generic tone\n");
  EXPECT_EQ(readFile(out / ".archive-mp3.txt"), "generic tone\n");
  EXPECT_GT(server.gets(), fetched);
}

// The missing file fails only its own row; the next URL is still downloaded and converted to opus.
TEST_F(downloadE2E, AMissingItemFailsItsRowOnly) {
  fileServer server(media.path());
  const auto a = post(svc.baseURL + "/start",
                      form({{"permit", "yes"},
                            {"dir", out.path()},
                            {"format", "opus"},
                            {"quality", "0"},
                            {"urls", server.url("missing.wav") + "\n" + server.url("tone.wav")}}));
  ASSERT_EQ(a.body, "OK");
  ASSERT_TRUE(eventually([&] { return !running(); }, 180));
  const json s = status();
  EXPECT_EQ(s["tracks"][0]["status"], "Hata") << s.dump(1);
  EXPECT_EQ(s["tracks"][1]["status"], "Tamamlandı") << s.dump(1);
  bool failure = false;
  for (const auto& line : s["log"])
    failure = failure || line.get<std::string>().rfind("İşlem sonucu: exit status ", 0) == 0;
  EXPECT_TRUE(failure) << s["log"].dump(1);
  EXPECT_EQ(codecOf(ffprobe, out / "tone [tone].opus"), "opus");
}

// A second file is made for this test only; the queue must give the reason for its row and count
// one done and one failed.
TEST_F(downloadE2E, AnItemOfferedOnlyAsAPreviewFailsAndIsNotArchived) {
  makeTone("clip_preview.wav", 2);
  fileServer server(media.path());
  const auto a =
      post(svc.baseURL + "/start",
           form({{"permit", "yes"},
                 {"dir", out.path()},
                 {"format", "mp3"},
                 {"quality", "128K"},
                 {"urls", server.url("clip_preview.wav") + "\n" + server.url("tone.wav")}}));
  ASSERT_EQ(a.body, "OK");
  ASSERT_TRUE(eventually([&] { return !running(); }, 180));
  const json s = status();
  EXPECT_EQ(s["tracks"][0]["status"], "Hata") << s.dump(1);
  EXPECT_EQ(s["tracks"][1]["status"], "Tamamlandı") << s.dump(1);
  bool refused = false;
  for (const auto& line : s["log"])
    refused = refused || line.get<std::string>().find("Requested format is not available") !=
                             std::string::npos;
  EXPECT_TRUE(refused) << s["log"].dump(1);
  const json q = json::parse(get(svc.baseURL + "/queue").body);
  EXPECT_EQ(q["rows"][0]["reason"], "Uygun biçim yok") << q.dump(1);
  EXPECT_EQ(q["summary"], "1/2 tamamlandı · 1 hata");
  // Only the whole item is in the folder and in the archive.
  EXPECT_EQ(files(), (std::set<std::string>{".archive-mp3.txt", "tone [tone].mp3"}));
  EXPECT_EQ(readFile(out / ".archive-mp3.txt"), "generic tone\n");
}

// The processes of this test program whose command is `name`.
std::vector<long long> processesNamed(const std::string& name) {
  std::vector<long long> out;
  for (long long pid : strayProcesses()) {
    std::string comm = readFile("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) out.push_back(pid);
  }
  return out;
}

TEST_F(downloadE2E, StopDuringTheConversionEndsFFmpegToo) {
  // Ten minutes of tone take FFmpeg seconds to convert: time to stop it at work.
  makeTone("long.wav", 600, {"-ac", "1", "-ar", "22050"});
  fileServer server(media.path());
  const auto a = post(svc.baseURL + "/start",
                      form({{"permit", "yes"},
                            {"dir", out.path()},
                            {"format", "mp3"},
                            {"quality", "128K"},
                            {"urls", server.url("long.wav") + "\n" + server.url("tone.wav") + "\n" +
                                         server.url("tone.wav?again")}}));
  ASSERT_EQ(a.body, "OK");
  // yt-dlp asks FFmpeg for its version first; the conversion comes after "[ExtractAudio]".
  ASSERT_TRUE(eventually(
      [&] {
        return status()["tracks"][0]["status"] == "Dönüştürülüyor" &&
               !processesNamed("ffmpeg").empty();
      },
      120))
      << status().dump(1);

  post(svc.baseURL + "/stop");
  // yt-dlp and the FFmpeg it started, all of them.
  EXPECT_TRUE(eventually([] { return strayProcesses().empty(); }, 1));
  ASSERT_TRUE(eventually([&] { return !running(); }, 20));
  const json s = status();
  EXPECT_EQ(s["tracks"][0]["status"], "Durduruldu");
  EXPECT_EQ(s["tracks"][1]["status"], "İptal edildi");
  EXPECT_EQ(s["tracks"][2]["status"], "İptal edildi");
  const auto& log = s["log"];
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[log.size() - 2], "İşlem sonucu: signal: killed");
  EXPECT_EQ(log.back(), "Kuyruk sona erdi.");
  // Waits a second so that a late write would show before checking that no mp3 was left.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(files().count("long [long].mp3"), 0u) << ::testing::PrintToString(files());
}

// Runs the built program as its own process, so the check also covers how the program ends on a
// signal.
TEST(DownloadE2EProgram, EndedMidConversionLeavesNoTool) {
  // The built program with the real tools as the only ones on its search path, ended by SIGTERM
  // while FFmpeg converts.
  const std::string ffmpeg = plat::searchPath("ffmpeg"), ffprobe = plat::searchPath("ffprobe");
  const std::string ytdlp = plat::searchPath("yt-dlp");
  ASSERT_FALSE(ffmpeg.empty() || ffprobe.empty() || ytdlp.empty()) << "the tools must be installed";
  tempFolder media, out, emptyData;
  scopedEnv xdg{"XDG_DATA_HOME", emptyData.path()};
  programRun run;
  // Links the real tools into the program's bin folder, the only place its search path looks.
  for (const std::string& tool : {ffmpeg, ffprobe, ytdlp})
    fs::create_symlink(tool, paths::join(run.bin.path(), fs::path(tool).filename().string()));
  const plat::collected made = plat::runCollected(
      ffmpeg,
      {"-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=600",
       "-ac", "1", "-ar", "22050", media / "long.wav"},
      {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120)});
  ASSERT_FALSE(made.status.failed) << made.status.text;
  fileServer server(media.path());
  ASSERT_TRUE(run.start());
  ASSERT_EQ(post(run.base + "/start", form({{"permit", "yes"},
                                            {"dir", out.path()},
                                            {"format", "mp3"},
                                            {"quality", "128K"},
                                            {"urls", server.url("long.wav")}}))
                .body,
            "OK");
  ASSERT_TRUE(eventually(
      [&] {
        return get(run.base + "/status").body.find("Dönüştürülüyor") != std::string::npos &&
               !processesNamed("ffmpeg").empty();
      },
      120));
  // After SIGTERM the program must exit without failure and leave no tool process or output
  // behind.
  run.endFromOutside(SIGTERM);
  EXPECT_FALSE(run.wait().failed);
  EXPECT_TRUE(eventually([] { return strayProcesses().empty(); }, 1));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_FALSE(fileExists(out / "long [long].mp3"));
}

#endif

}  // namespace
