#include <gtest/gtest.h>

#include "platform/paths.h"
#include "state/state.h"
#include "support/support.h"

namespace {

using namespace testing_support;

TEST(State, LoglineKeepsTheNewest600) {
  sharedState st;
  for (int i = 1; i <= 601; ++i) st.logline("line " + std::to_string(i));
  ASSERT_EQ(st.logLines.size(), 600u);
  EXPECT_EQ(st.logLines.front(), "line 2");
  EXPECT_EQ(st.logLines.back(), "line 601");
}

// A folder with nothing in it stands for every place the locator searches.
struct noTools {
  tempFolder dir;
  scopedEnv path{"PATH", dir.path()};
  scopedEnv xdg{"XDG_DATA_HOME", dir.path()};
  scopedEnv localAppData{"LocalAppData", dir.path()};
};

TEST(State, StatusWhenNothingHappenedYet) {
  noTools none;
  sharedState st;
  http::response res;
  handleStatus(st, {}, res);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "{\"log\":null,\"running\":false,\"tools\":false,\"tracks\":null}\n");
}

TEST(State, StatusReportsRowsLogAndTools) {
  tempFolder bin;
  const std::string exe(paths::exeSuffix);
  writeFile(bin / ("yt-dlp" + exe), "#!/bin/sh\n", true);
  writeFile(bin / ("ffmpeg" + exe), "#!/bin/sh\n", true);
  scopedEnv path("PATH", bin.path());
  scopedEnv xdg("XDG_DATA_HOME", bin.path());
  scopedEnv localAppData("LocalAppData", bin.path());

  sharedState st;
  st.running = true;
  st.logline("<b> & \xff");
  st.tracks.push_back({"Şarkı", "İndiriliyor", "12.5%"});
  st.tracks.push_back({"https://x", "Bekliyor", "—"});
  http::response res;
  handleStatus(st, {}, res);
  EXPECT_EQ(res.body,
            "{\"log\":[\"\\u003cb\\u003e \\u0026 \\ufffd\"],\"running\":true,\"tools\":true,"
            "\"tracks\":[{\"title\":\"Şarkı\",\"status\":\"İndiriliyor\",\"progress\":\"12.5%\"},"
            "{\"title\":\"https://x\",\"status\":\"Bekliyor\",\"progress\":\"—\"}]}\n");
}

TEST(State, StatusShowsTheLogSinceItWasLastEmptied) {
  noTools none;
  sharedState st;
  const auto logShown = [&] {
    http::response res;
    handleStatus(st, {}, res);
    return res.body.substr(0, res.body.find(",\"running\""));
  };
  for (int i = 1; i <= 601; ++i) st.logline("line " + std::to_string(i));
  std::string all = "{\"log\":[";
  for (int i = 2; i <= 601; ++i) all += "\"line " + std::to_string(i) + "\"" + (i < 601 ? "," : "]");
  EXPECT_EQ(logShown(), all);

  // The start and setup routes empty the log as they admit a run.
  {
    std::lock_guard lock(st.stateMu);
    st.logLines.clear();
  }
  EXPECT_EQ(logShown(), "{\"log\":null");
  st.logline("<yeni>");
  st.logline("ikinci \xff");
  EXPECT_EQ(logShown(), "{\"log\":[\"\\u003cyeni\\u003e\",\"ikinci \\ufffd\"]");
}

}  // namespace
