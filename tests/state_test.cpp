/*
 * Tests for sharedState and its status route. They check that the log keeps only the newest 600
 * lines, that each stored line is capped by its JSON-escaped length and cut on a character
 * boundary with an ellipsis, and that handleStatus writes the running flag, the tool check, the
 * log and the track rows as one JSON object. The tool check follows PATH and the data folders, so
 * each test points those at temporary folders before it asks for a status.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "platform/paths.h"
#include "state/state.h"
#include "state/status.h"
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
  // Members are built in declaration order, so dir exists before any variable is pointed at its
  // path.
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
  // An empty log and an empty track list are written as null, not [], and the keys come in
  // alphabetical order, followed by a newline.
  EXPECT_EQ(res.body, "{\"log\":null,\"running\":false,\"tools\":false,\"tracks\":null}\n");
}

TEST(State, StatusReportsRowsLogAndTools) {
  tempFolder bin;
  const std::string exe(paths::exeSuffix);
  // With both tools on the search path, "tools" turns true; the names carry the platform's
  // executable suffix.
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
    // Keeps only the "log" part of the body, up to the key that follows it.
    return res.body.substr(0, res.body.find(",\"running\""));
  };
  for (int i = 1; i <= 601; ++i) st.logline("line " + std::to_string(i));
  std::string all = "{\"log\":[";
  for (int i = 2; i <= 601; ++i)
    all += "\"line " + std::to_string(i) + "\"" + (i < 601 ? "," : "]");
  EXPECT_EQ(logShown(), all);

  // The start and setup routes empty the log as they admit a run.
  {
    // The clearing is done under stateMu, the same lock the routes take.
    checkedLock lock(st.stateMu);
    st.logLines.clear();
  }
  // Once it is cleared, the log goes back to null rather than an empty list.
  EXPECT_EQ(logShown(), "{\"log\":null");
  st.logline("<yeni>");
  st.logline("ikinci \xff");
  EXPECT_EQ(logShown(), "{\"log\":[\"\\u003cyeni\\u003e\",\"ikinci \\ufffd\"]");
}

TEST(State, LoglineCutsOverLongLinesAtACharacterBoundary) {
  sharedState st;
  const std::string ellipsis = "…";
  struct testCase {
    const char* name;
    std::string line;
    std::string stored;
  };
  // room is the number of bytes left for text once a cut line ends in the ellipsis.
  const std::size_t room = maxLogLineBytes - ellipsis.size();
  const std::string twoByte = "ş";
  const testCase cases[] = {
      {"at the limit", std::string(maxLogLineBytes, 'a'), std::string(maxLogLineBytes, 'a')},
      {"one byte over", std::string(maxLogLineBytes + 1, 'a'), std::string(room, 'a') + ellipsis},
      // "ş" would straddle the cut: it goes whole.
      {"a letter across the cut", std::string(room - 1, 'a') + twoByte + "tail",
       std::string(room - 1, 'a') + ellipsis},
      // The cap counts the JSON form: an invalid byte (\ufffd) or "<" (\u003c) takes six.
      {"invalid bytes", std::string(maxLogLineBytes + 5, '\xff'),
       std::string(room / 6, '\xff') + ellipsis},
      {"escaped within the raw limit", std::string(maxLogLineBytes, '<'),
       std::string(room / 6, '<') + ellipsis},
  };
  for (const auto& c : cases) {
    st.logline(c.line);
    checkedLock lock(st.stateMu);
    EXPECT_EQ(st.logLines.back(), c.stored) << c.name;
    std::string encoded;
    json::appendString(encoded, st.logLines.back());
    // encoded includes the two quotes, so the limit is maxLogLineBytes + 2.
    EXPECT_LE(encoded.size(), maxLogLineBytes + 2) << c.name;  // the quotes do not count
    // logJSON keeps each stored line's encoded form, in step with logLines.
    EXPECT_EQ(st.logJSON.back(), encoded) << c.name;
  }
}

}  // namespace
