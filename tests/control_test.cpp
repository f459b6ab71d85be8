// The stop, exit and pick routes: through the service in this process, and (for exit, which
// ends its process) through the built program.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/scope.h"
#include "app/service.h"
#include "platform/process.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;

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
    checkedLock lock(svc.state.stateMu);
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
  checkedLock lock(svc.state.stateMu);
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
  EXPECT_EQ(post(svc.baseURL + "/start", tools.startForm("http://a.test/1\nhttp://a.test/2")).body,
            "OK");
  ASSERT_TRUE(eventually([&] { return !running(); }));
  const json s = json::parse(statusBody());
  EXPECT_EQ(s["tracks"][0]["status"], "Tamamlandı");
  EXPECT_EQ(s["tracks"][1]["status"], "Tamamlandı");
  EXPECT_EQ(s["log"].back(), "Kuyruk sona erdi.");
}

// yt-dlp looks for its JavaScript runtime on PATH: the one placed in the tools folder comes
// before any other, here a decoy on the inherited PATH.
TEST_F(controlTest, YtDlpFindsTheRuntimeOfTheToolsFolder) {
  const std::string runtime = placeTool("fake-deno", tools.toolDir, "deno");
  placeTool("fake-deno", empty.path(), "deno");
  const std::string found = tools.tmp / "deno.txt";
  tools.scenario({{{"match", ""}, {"actions", {{{"deno", found}}}}}});
  ASSERT_EQ(post(svc.baseURL + "/start", tools.startForm("http://a.test/1")).body, "OK");
  ASSERT_TRUE(eventually([&] { return !running(); }));
  EXPECT_EQ(readFile(found), runtime + "\ndeno 2.9.5 (stable, release, x86_64)\n");
}

// In every shape of the stand-in: the single-file one goes on converting when only its launcher
// is killed.
struct stopTest : controlTest, ::testing::WithParamInterface<toolBuild> {};

TEST_P(stopTest, StopDuringTheFirstOfThree) {
  const std::string audio = tools.out + "/song.mp3";
  // The conversion would end, its file written, two seconds after it began.
  tools.scenario(
      {{{"match", ""},
        {"actions",
         {{{"out", "[download]  12.5% of 9MiB\n"}}, {{"convert", audio}, {"seconds", 2}}}}}},
      GetParam());
  ASSERT_EQ(post(svc.baseURL + "/start",
                 tools.startForm("http://a.test/1\nhttp://a.test/2\nhttp://a.test/3"))
                .body,
            "OK");
  const auto tree = waitForConverter(tools.pidFile);
  ASSERT_EQ(tree.size(), treeSize(GetParam()));

  const auto a = post(svc.baseURL + "/stop");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
  EXPECT_TRUE(allGone(tree, 1));
  ASSERT_TRUE(eventually([&] { return !running(); }));

  const json s = json::parse(statusBody());
  EXPECT_FALSE(s["running"]);
  EXPECT_EQ(s["tracks"],
            (json{{{"title", "http://a.test/1"}, {"status", "Durduruldu"}, {"progress", "12.5%"}},
                  {{"title", "http://a.test/2"}, {"status", "İptal edildi"}, {"progress", "—"}},
                  {{"title", "http://a.test/3"}, {"status", "İptal edildi"}, {"progress", "—"}}}));
#ifdef _WIN32
  const std::string killed = "İşlem sonucu: exit status 1";
#else
  const std::string killed = "İşlem sonucu: signal: killed";
#endif
  EXPECT_EQ(s["log"], (json{"[download]  12.5% of 9MiB", killed, "Kuyruk sona erdi."}));
  EXPECT_EQ(readFile(tools.recordPath).find("a.test/2"), std::string::npos);
  // Nothing finishes the conversion behind the user's back: every process the tool ever started
  // is gone before the conversion could end.
  EXPECT_EQ(notedPids(tools.pidFile), tree);
  EXPECT_FALSE(fileExists(audio));
  // The single-file build, ended by force, leaves the runtime it unpacked in the temporary folder
  // (some 70 MB in the field, at every stop); the unpacked build leaves nothing.
  const std::size_t left = GetParam() == toolBuild::selfExtracting ? 1 : 0;
  EXPECT_EQ(unpackedFolders(tools.toolTmp.path()).size(), left);
  EXPECT_EQ(listDir(tools.toolTmp.path()).size(), left);
}

INSTANTIATE_TEST_SUITE_P(Builds, stopTest, ::testing::ValuesIn(toolBuilds),
                         [](const auto& test) { return std::string(buildName(test.param)); });

#ifndef _WIN32
// A stand-in for the folder dialog: a script named zenity on the search path.
struct pickTest : controlTest {
  tempFolder bin;
  scopedEnv binPath{"PATH", bin.path()};
  scopedEnv display{"DISPLAY", ":0"};
  scopedEnv wayland{"WAYLAND_DISPLAY", ""};
  void dialog(const std::string& script) {
    writeFile(bin / "zenity", "#!/bin/sh\n" + script, true);
  }
};

TEST_F(pickTest, AnswersTheChosenFolder) {
  dialog("printf ' /home/kullanıcı/Müzik Klasörü \\n'\n");
  const auto a = post(svc.baseURL + "/pick");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "/home/kullanıcı/Müzik Klasörü");
  EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(pickTest, CancelledDialogAnswersEmpty) {
  dialog("exit 1\n");
  const auto a = post(svc.baseURL + "/pick");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "");
}

// Without a dialog to show, an empty answer would pass for a cancel: the route says why.
TEST_F(pickTest, NoDialogSaysWhy) {
  const std::string marker = bin / "ran";
  dialog("touch '" + marker + "'\necho /x\n");
  const struct {
    const char* name;
    std::function<void()> setUp;
  } cases[] = {
      {"no desktop session", [] { unsetenv("DISPLAY"); }},
      {"no zenity",
       [&] {
         setenv("DISPLAY", ":0", 1);
         fs::remove(bin / "zenity");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.setUp();
    const auto a = post(svc.baseURL + "/pick");
    EXPECT_EQ(a.status, 409);
    EXPECT_EQ(a.body, "Klasör seçme penceresi yok; yolu yazın\n");
    EXPECT_FALSE(fileExists(marker));
  }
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
  fakeTools tools;
  programRun run;
  const std::string go = tools.tmp / "go";
  tools.scenario(
      {{{"match", ""}, {"actions", {{{"out", "[download]  1.0%\n"}}, {{"waitFile", go}}}}}});
  // However the test ends, the tool is not left waiting.
  scopeExit release([&] { writeFile(go, ""); });
  ASSERT_TRUE(run.start());
  const std::string base = run.base;

  ASSERT_EQ(post(base + "/start", tools.startForm("http://a.test/1")).body, "OK");
  const auto refused = post(base + "/exit");
  EXPECT_EQ(refused.status, 409);
  EXPECT_EQ(refused.body, "Önce durdurun\n");
  // The batch goes on.
  ASSERT_TRUE(
      eventually([&] { return get(base + "/status").body.find("1.0%") != std::string::npos; }));
  EXPECT_NE(get(base + "/status").body.find("\"running\":true"), std::string::npos);

  writeFile(go, "");
  ASSERT_TRUE(eventually(
      [&] { return get(base + "/status").body.find("\"running\":false") != std::string::npos; }));
  // The connection closes without a byte of answer.
  const std::string target = base.substr(base.find('/', std::string("http://").size())) + "/exit";
  const auto sent = std::chrono::steady_clock::now();
  EXPECT_EQ(
      rawExchange(base, "POST " + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 30),
      "");
  ASSERT_LT(std::chrono::steady_clock::now() - sent,
            std::chrono::seconds(20));  // closed, not timed out
  const plat::exitStatus st = run.wait();
  EXPECT_FALSE(st.failed) << st.text;
  EXPECT_EQ(get(base + "/status").status, 0);
  // Nothing is left in the temporary folder, as after a normal end. The window host was asked
  // to end first, so that it can put the terminal back in order.
  EXPECT_TRUE(listDir(run.tmp.path()).empty());
  EXPECT_TRUE(fileExists(run.terminated));
}

TEST(ExitRoute, NothingIsAdmittedBetweenItsTestAndTheEnd) {
  // Start, setup and exit at once, a hundred times: a start that answered "OK" has its batch
  // running, so the exit must have been refused and the program must live on.
  fakeTools tools;
  const std::string go = tools.tmp / "go";
  tools.scenario({{{"match", ""}, {"actions", {{{"waitFile", go}}}}}});
  scopeExit release([&] { writeFile(go, ""); });
  int admitted = 0, ended = 0;
  for (int round = 0; round < 100; ++round) {
    programRun run;
    ASSERT_TRUE(run.start()) << "round " << round;
    httpAnswer started, exited;
    {
      startingGate ready(3);
      const auto at = [&](std::function<void()> send) {
        return std::jthread([&ready, send] {
          ready.arriveAndWait();
          send();
        });
      };
      auto a = at([&] { started = post(run.base + "/start", tools.startForm("http://a.test/1")); });
      auto b = at([&] { post(run.base + "/setup"); });
      auto c = at([&] { exited = post(run.base + "/exit"); });
    }
    const bool alive = get(run.base + "/status").status == 200;
    if (started.body == "OK") {
      ++admitted;
      ASSERT_TRUE(alive) << "round " << round << ": the batch was admitted, then the program ended";
      EXPECT_EQ(exited.status, 409) << "round " << round;
    }
    if (!alive) {
      ++ended;
      EXPECT_FALSE(run.wait().failed);
      continue;
    }
    // Let the round's batch or provisioning run end, then close the program.
    post(run.base + "/stop");
    writeFile(go, "");
    ASSERT_TRUE(eventually([&] {
      return get(run.base + "/status").body.find("\"running\":false") != std::string::npos;
    }));
    fs::remove(go);
    post(run.base + "/exit");
    EXPECT_FALSE(run.wait().failed);
  }
  // How the rounds went, for the record (both outcomes come up).
  RecordProperty("admitted", admitted);
  RecordProperty("ended", ended);
}
#endif

}  // namespace
