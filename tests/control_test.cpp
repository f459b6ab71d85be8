// The stop, exit and pick routes: through the service in this process, and (for exit, which
// ends its process) through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>

#include "app/scope.h"
#include "app/service.h"
#include "platform/platform.h"
#include "platform/paths.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

// The fake yt-dlp as the tools folder's yt-dlp, a stand-in FFmpeg beside it, and its scenario.
struct fakeTools {
  tempFolder data, tmp;
  const std::string toolDir = data / "ZELVORINE Music Archive";
  const std::string scenarioPath = tmp / "scenario.json";
  const std::string recordPath = tmp / "record.txt";
  scopedEnv xdg{"XDG_DATA_HOME", data.path()};
  scopedEnv localAppData{"LocalAppData", data.path()};  // the same folder on Windows
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", scenarioPath};
  scopedEnv recordEnv{"FAKE_YTDLP_RECORD", recordPath};

  fakeTools() {
    makeDir(toolDir);
    placeTool("fake-ytdlp", toolDir, "yt-dlp");
    writeFile(toolDir + "/ffmpeg" + std::string(paths::exeSuffix), "", true);
  }
  void scenario(json rules) { writeFile(scenarioPath, json{{"rules", std::move(rules)}}.dump()); }
  std::string startForm(const std::string& urls) const {
    return form({{"permit", "yes"}, {"dir", tmp / "out"}, {"format", "mp3"}, {"quality", "0"},
                 {"urls", urls}});
  }
};

struct controlTest : ::testing::Test {
  tempFolder empty;
  scopedEnv path{"PATH", empty.path()};
  fakeTools tools;
  service svc;

  void SetUp() override { ASSERT_FALSE(svc.open()); }
  void TearDown() override {
    post(svc.baseURL + "/stop");
    EXPECT_TRUE(eventually([&] { return !running(); }));
  }
  bool running() {
    std::lock_guard lock(svc.state.stateMu);
    return svc.state.running;
  }
  std::string statusBody() { return get(svc.baseURL + "/status").body; }
};

TEST_F(controlTest, OtherMethodsDoNothing) {
  const std::string startQuery = tools.startForm("http://a.test/1");
  for (const char* method : {"GET", "PUT", "DELETE"}) {
    for (const char* route : {"/stop", "/exit", "/pick", "/start"}) {
      const auto a = request(method, svc.baseURL + route + "?" + startQuery, startQuery);
      EXPECT_EQ(a.status, 200) << method << route;
      EXPECT_EQ(a.body, "") << method << route;
    }
  }
  std::lock_guard lock(svc.state.stateMu);
  EXPECT_FALSE(svc.state.stopRequested);
  EXPECT_FALSE(svc.state.running);
  EXPECT_TRUE(svc.state.tracks.empty());
  EXPECT_FALSE(fileExists(tools.recordPath));
}

TEST_F(controlTest, StopWhileIdleChangesNothingVisible) {
  const std::string before = statusBody();
  const auto a = post(svc.baseURL + "/stop");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_EQ(statusBody(), before);
  // The flag it left does not touch the next batch.
  EXPECT_EQ(post(svc.baseURL + "/start", tools.startForm("http://a.test/1\nhttp://a.test/2")).body, "OK");
  ASSERT_TRUE(eventually([&] { return !running(); }));
  const json s = json::parse(statusBody());
  EXPECT_EQ(s["tracks"][0]["status"], "Tamamlandı");
  EXPECT_EQ(s["tracks"][1]["status"], "Tamamlandı");
  EXPECT_EQ(s["log"].back(), "Kuyruk sona erdi.");
}

TEST_F(controlTest, StopDuringTheFirstOfThree) {
  const std::string pidFile = tools.tmp / "pid";
  tools.scenario({{{"match", ""},
                   {"actions",
                    {{{"out", "[download]  12.5% of 9MiB\n"}}, {{"pid", pidFile}}, {{"sleep", 60}}}}}});
  ASSERT_EQ(post(svc.baseURL + "/start",
                 tools.startForm("http://a.test/1\nhttp://a.test/2\nhttp://a.test/3"))
                .body,
            "OK");
  ASSERT_TRUE(eventually([&] { return fileExists(pidFile) && !readFile(pidFile).empty(); }));
  const std::string pid = readFile(pidFile);

  const auto stopAt = std::chrono::steady_clock::now();
  const auto a = post(svc.baseURL + "/stop");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  ASSERT_TRUE(eventually([&] { return !running(); }));
  EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::seconds(10));
#ifdef __linux__
  EXPECT_FALSE(fs::exists("/proc/" + pid));  // killed and reaped, not left sleeping
#endif

  const json s = json::parse(statusBody());
  EXPECT_FALSE(s["running"]);
  EXPECT_EQ(s["tracks"], (json{{{"title", "http://a.test/1"}, {"status", "Durduruldu"}, {"progress", "12.5%"}},
                               {{"title", "http://a.test/2"}, {"status", "İptal edildi"}, {"progress", "—"}},
                               {{"title", "http://a.test/3"}, {"status", "İptal edildi"}, {"progress", "—"}}}));
#ifdef _WIN32
  const std::string killed = "İşlem sonucu: exit status 1";
#else
  const std::string killed = "İşlem sonucu: signal: killed";
#endif
  EXPECT_EQ(s["log"], (json{"[download]  12.5% of 9MiB", killed, "Kuyruk sona erdi."}));
  EXPECT_EQ(readFile(tools.recordPath).find("a.test/2"), std::string::npos);
}

#ifndef _WIN32
// A stand-in for the folder dialog: a script named zenity on the search path.
struct pickTest : controlTest {
  tempFolder bin;
  scopedEnv binPath{"PATH", bin.path()};
  void dialog(const std::string& script) { writeFile(bin / "zenity", "#!/bin/sh\n" + script, true); }
};

TEST_F(pickTest, AnswersTheChosenFolder) {
  dialog("printf ' /home/kullanıcı/Müzik Klasörü \\n'\n");
  const auto a = post(svc.baseURL + "/pick");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "/home/kullanıcı/Müzik Klasörü");
  EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(pickTest, CancelledOrMissingDialogAnswersEmpty) {
  dialog("exit 1\n");
  auto a = post(svc.baseURL + "/pick");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  fs::remove(bin / "zenity");
  a = post(svc.baseURL + "/pick");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
}

TEST_F(pickTest, AnOpenDialogHoldsUpNobodyElse) {
  const std::string open = bin / "open", close = bin / "close";
  dialog("PATH=/usr/bin:/bin\ntouch '" + open + "'\nwhile [ ! -e '" + close +
         "' ]; do sleep 0.02; done\necho /x\n");
  auto picked = std::async(std::launch::async, [&] { return post(svc.baseURL + "/pick"); });
  // Closes the dialog however the test ends, so the pending request can finish.
  scopeExit closer([&] { writeFile(close, ""); });
  ASSERT_TRUE(eventually([&] { return fileExists(open); }));
  EXPECT_EQ(get(svc.baseURL + "/status").status, 200);
  EXPECT_EQ(post(svc.baseURL + "/stop").status, 200);
  EXPECT_EQ(picked.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  writeFile(close, "");
  EXPECT_EQ(picked.get().body, "/x");
}

// The exit route ends its process, so it is tried on the built program.
TEST(ExitRoute, RefusedWhileBusyEndsTheProgramWhenIdle) {
  tempFolder dir, tmp, empty;
  fakeTools tools;
  fs::copy_file(programPath("zelvorine"), dir / "zelvorine");
  fs::copy_file(fakePath("fake-window"), dir / "zelvorine-window");
  const std::string record = dir / "address.txt", quit = dir / "quit";
  scopedEnv r("FAKE_WINDOW_RECORD", record), q("FAKE_WINDOW_QUIT", quit);
  scopedEnv t("TMPDIR", tmp.path()), path("PATH", empty.path());
  const std::string go = tools.tmp / "go";
  tools.scenario({{{"match", ""}, {"actions", {{{"out", "[download]  1.0%\n"}}, {{"waitFile", go}}}}}});

  plat::process program;
  ASSERT_FALSE(program.start(dir / "zelvorine", {}, plat::stdio::none));
  // However the test ends, nothing it started is left waiting: the program, the window host
  // (which outlives an exit) and the tool.
  scopeExit cleanUp([&] {
    program.kill();
    writeFile(quit, "");
    writeFile(go, "");
  });
  ASSERT_TRUE(eventually([&] { return fileExists(record); }));
  std::string base = readFile(record);
  base.pop_back();

  ASSERT_EQ(post(base + "/start", tools.startForm("http://a.test/1")).body, "OK");
  const auto refused = post(base + "/exit");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "Önce durdurun\n");
  // The batch goes on.
  ASSERT_TRUE(eventually([&] { return get(base + "/status").body.find("1.0%") != std::string::npos; }));
  EXPECT_NE(get(base + "/status").body.find("\"running\":true"), std::string::npos);

  writeFile(go, "");
  ASSERT_TRUE(eventually([&] {
    return get(base + "/status").body.find("\"running\":false") != std::string::npos;
  }));
  // The connection closes without a byte of answer.
  const std::string target = base.substr(base.find('/', std::string("http://").size())) + "/exit";
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(rawExchange(base, "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 30), "");
  ASSERT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(20));  // closed, not timed out
  const plat::exitStatus st = program.wait();
  EXPECT_FALSE(st.failed) << st.text;
  EXPECT_EQ(get(base + "/status").status, 0);
  // Unlike a normal end, the window script stays behind; the window host is not ended either.
  EXPECT_EQ(listDir(tmp.path()).size(), 1u);
}
#endif

}  // namespace
