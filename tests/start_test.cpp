// The start route through the running service, with the fake yt-dlp in the tools folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/service.h"
#include "platform/paths.h"
#include "platform/files.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using nlohmann::json;
namespace fs = std::filesystem;
using fields = std::vector<std::pair<std::string, std::string>>;

struct startTest : ::testing::Test {
  tempFolder data, empty, tmp;
  const std::string toolDir = data / "ZELVORINE Music Archive";
  const std::string scenarioPath = tmp / "scenario.json";
  const std::string recordPath = tmp / "record.txt";
  const std::string out = tmp / "out";
  scopedEnv path{"PATH", empty.path()};
  scopedEnv xdg{"XDG_DATA_HOME", data.path()};
  scopedEnv localAppData{"LocalAppData", data.path()};  // the same folder on Windows
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", scenarioPath};
  scopedEnv recordEnv{"FAKE_YTDLP_RECORD", recordPath};
  service svc;

  void SetUp() override {
    ASSERT_FALSE(svc.open());
    makeDir(toolDir);
  }
  void TearDown() override {
    // The worker uses the service's state: it must be done before the service goes.
    post(svc.baseURL + "/stop");
    EXPECT_TRUE(eventually([&] { return !running(); }));
  }

  void installTools(bool ytdlp = true, bool ffmpeg = true) {
    if (ytdlp) placeTool("fake-ytdlp", toolDir, "yt-dlp");
    if (ffmpeg) writeFile(toolDir + "/ffmpeg" + std::string(paths::exeSuffix), "", true);
  }
  void scenario(json rules) { writeFile(scenarioPath, json{{"rules", std::move(rules)}}.dump()); }

  fields valid() const {
    return {{"permit", "yes"},
            {"dir", out},
            {"format", "mp3"},
            {"quality", "320K"},
            {"urls", "http://a.test/1"}};
  }
  httpAnswer start(const fields& f, const std::string& query = "") {
    return post(svc.baseURL + "/start" + (query.empty() ? "" : "?" + query), form(f));
  }
  bool running() {
    checkedLock lock(svc.state.stateMu);
    return svc.state.running;
  }
  json status() { return json::parse(get(svc.baseURL + "/status").body); }
  std::size_t runs() {
    if (!fileExists(recordPath)) return 0;
    std::istringstream in(readFile(recordPath));
    std::size_t n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }
};

fields with(fields f, const std::string& key, std::optional<std::string> value) {
  std::erase_if(f, [&](const auto& kv) { return kv.first == key; });
  if (value) f.emplace_back(key, *value);
  return f;
}

TEST_F(startTest, ChecksInTheirOrder) {
  installTools();
  const std::string file = tmp / "file";
  writeFile(file, "x");
  const std::string badFolder = "Klasör, format veya kalite geçersiz\n";
  const std::string badLine = "Her satıra bir HTTP(S) bağlantısı girin\n";
  struct testCase {
    std::string name;
    fields f;
    int status;
    std::string body;
  };
  const fields v = valid();
  const testCase cases[] = {
      {"permit absent", with(v, "permit", std::nullopt), 400, "İzin onayı gerekli\n"},
      {"permit capital", with(v, "permit", "Yes"), 400, "İzin onayı gerekli\n"},
      {"permit blank before", with(v, "permit", " yes"), 400, "İzin onayı gerekli\n"},
      {"permit blank after", with(v, "permit", "yes "), 400, "İzin onayı gerekli\n"},
      {"permit before folder", with(with(v, "permit", "no"), "dir", "rel"), 400,
       "İzin onayı gerekli\n"},
      {"relative folder", with(v, "dir", "music"), 400, badFolder},
      {"empty folder", with(v, "dir", ""), 400, badFolder},
      {"drive alone", with(v, "dir", "C:"), 400, badFolder},
      {"folder with blank before", with(v, "dir", " " + out), 400, badFolder},  // never trimmed
      {"folder with NUL", with(v, "dir", out + std::string(1, '\0') + "x"), 400, badFolder},
      {"empty format", with(v, "format", ""), 400, badFolder},
      {"format in capitals", with(v, "format", "MP3"), 400, badFolder},
      {"unknown format", with(v, "format", "aac"), 400, badFolder},
      {"quality in small letters", with(v, "quality", "320k"), 400, badFolder},
      {"empty quality", with(v, "quality", ""), 400, badFolder},
      {"format before URLs", with(with(v, "format", "x"), "urls", "ftp://x"), 400, badFolder},
      {"other scheme", with(v, "urls", "ftp://a.test/1"), 400, badLine},
      {"scheme in capitals", with(v, "urls", "HTTP://a.test/1"), 400, badLine},
      {"a bad line among good", with(v, "urls", "http://a.test/1\nwww.a.test\nhttp://a.test/2"),
       400, badLine},
      {"scheme not at the start", with(v, "urls", "x http://a.test/1"), 400, badLine},
      {"URL with NUL", with(v, "urls", "http://a.test/" + std::string(1, '\0')), 400, badLine},
      {"bad line before anything else", with(v, "urls", "x\n"), 400, badLine},
      {"no URLs field", with(v, "urls", std::nullopt), 400, "Bağlantı girin\n"},
      {"empty URLs", with(v, "urls", ""), 400, "Bağlantı girin\n"},
      {"blank lines only", with(v, "urls", "\n \r\n\t\xC2\xA0\n"), 400, "Bağlantı girin\n"},
      {"folder under a file", with(v, "dir", file + "/sub"), 400,
#ifdef _WIN32  // the system's own wording, which differs between Windows versions and Wine
       plat::makeDirs(file + "\\sub").text + "\n"},
#else
       "mkdir " + file + ": Yolun bir parçası klasör değil (Not a directory)\n"},
#endif
  };
  for (const auto& c : cases) {
    const auto a = start(c.f);
    EXPECT_EQ(a.status, c.status) << c.name;
    EXPECT_EQ(a.body, c.body) << c.name;
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8") << c.name;
  }
  // None of them touched the shared state or started anything.
  EXPECT_EQ(get(svc.baseURL + "/status").body,
            "{\"log\":null,\"running\":false,\"tools\":true,\"tracks\":null}\n");
  EXPECT_EQ(runs(), 0u);
  EXPECT_FALSE(fileExists(out));
}

TEST_F(startTest, ToolsAreCheckedBeforeUrls) {
  const fields badUrls = with(valid(), "urls", "ftp://x");
  const std::string need = "yt-dlp ve FFmpeg gerekli\n";
  EXPECT_EQ(start(badUrls).body, need);  // neither
  installTools(true, false);
  EXPECT_EQ(start(badUrls).body, need);  // FFmpeg missing
  EXPECT_EQ(start(valid()).body, need);
  fs::remove(toolDir + "/yt-dlp" + std::string(paths::exeSuffix));
  installTools(false, true);
  EXPECT_EQ(start(valid()).status, 400);  // yt-dlp missing
  EXPECT_EQ(start(valid()).body, need);
}

TEST_F(startTest, AcceptedForms) {
  installTools();
  struct testCase {
    std::string name;
    fields f;
    std::vector<std::string> urls;
  };
  const fields v = valid();
  const testCase cases[] = {
      {"CR LF lines and blanks",
       with(v, "urls", "\r\n  http://a.test/1\r\n\r\nhttps://a.test/2\t\r\n"),
       {"http://a.test/1", "https://a.test/2"}},
      {"scheme only", with(v, "urls", "http://"), {"http://"}},
      {"same URL twice",
       with(v, "urls", "http://a.test/1\nhttp://a.test/1"),
       {"http://a.test/1", "http://a.test/1"}},
      {"no trailing slash folder", with(v, "dir", out + "/deep/er"), {"http://a.test/1"}},
  };
  std::size_t expectedRuns = 0;
  for (const auto& c : cases) {
    const auto a = start(c.f);
    EXPECT_EQ(a.status, 200) << c.name;
    EXPECT_EQ(a.body, "OK") << c.name;
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
    ASSERT_TRUE(eventually([&] { return !running(); })) << c.name;
    const json s = status();
    ASSERT_EQ(s["tracks"].size(), c.urls.size()) << c.name;
    for (std::size_t i = 0; i < c.urls.size(); ++i) {
      EXPECT_EQ(s["tracks"][i]["title"], c.urls[i]) << c.name;
      EXPECT_EQ(s["tracks"][i]["status"], "Tamamlandı") << c.name;
    }
    expectedRuns += c.urls.size();
  }
  EXPECT_EQ(runs(), expectedRuns);
  EXPECT_TRUE(fs::is_directory(out + "/deep/er"));
}

TEST_F(startTest, FormatsAndQualities) {
  installTools();
  for (const char* format : {"mp3", "wav", "flac", "m4a", "opus", "vorbis"})
    for (const char* quality : {"128K", "192K", "256K", "320K", "0"}) {
      ASSERT_EQ(start(with(with(valid(), "format", format), "quality", quality)).body, "OK");
      ASSERT_TRUE(eventually([&] { return !running(); }));
    }
}

TEST_F(startTest, TitlesByPositionAmongAcceptedUrls) {
  installTools();
  const std::string u1 = "http://a.test/1", u2 = "http://a.test/2", u3 = "http://a.test/3";
  struct testCase {
    std::string urls;
    std::optional<std::string> titles;
    std::vector<std::string> expected;
  };
  const testCase cases[] = {
      {u1 + "\n" + u2 + "\n" + u3, "One", {"One", u2, u3}},
      {u1 + "\n" + u2 + "\n" + u3, std::nullopt, {u1, u2, u3}},
      {u1 + "\n" + u2 + "\n" + u3, "A\n\nC\nD", {"A", u2, "C"}},
      // Blank URL lines are dropped, blank title lines are not.
      {u1 + "\n\n" + u2, "A\n\nB", {"A", u2}},
      // Titles keep their white space, a CR of a CR LF line included.
      {u1 + "\r\n" + u2, "A\r\n B ", {"A\r", " B "}},
      {u1, "<b>&amp;</b>", {"<b>&amp;</b>"}},
  };
  for (const auto& c : cases) {
    fields f = with(valid(), "urls", c.urls);
    if (c.titles) f.emplace_back("titles", *c.titles);
    ASSERT_EQ(start(f).body, "OK");
    ASSERT_TRUE(eventually([&] { return !running(); }));
    const json s = status();
    std::vector<std::string> titles;
    for (const auto& t : s["tracks"]) titles.push_back(t["title"]);
    EXPECT_EQ(titles, c.expected) << c.urls;
  }
  EXPECT_NE(get(svc.baseURL + "/status").body.find("\\u003cb\\u003e\\u0026amp;"),
            std::string::npos);
}

TEST_F(startTest, BodyLimit) {
  installTools();
  // Pads a form to exactly `size` bytes.
  const auto padded = [](fields f, std::size_t size) {
    f.emplace_back("pad", "");
    const std::size_t base = form(f).size();
    f.back().second = std::string(size - base, 'p');
    return form(f);
  };
  const std::string url = svc.baseURL + "/start";
  const std::string atLimit = padded(valid(), 100000);
  ASSERT_EQ(atLimit.size(), 100000u);
  EXPECT_EQ(post(url, atLimit).body, "OK");
  ASSERT_TRUE(eventually([&] { return !running(); }));

  // One byte more and the body counts for nothing, even the confirmation in it.
  EXPECT_EQ(post(url, padded(valid(), 100001)).body, "İzin onayı gerekli\n");
  // The query string still counts; the fields of the body still do not.
  EXPECT_EQ(post(url + "?permit=yes", padded(valid(), 100001)).body,
            "Klasör, format veya kalite geçersiz\n");
  const std::string query = form(valid());
  EXPECT_EQ(post(url + "?" + query, padded({{"urls", "ftp://ignored"}}, 200000)).body, "OK");
  ASSERT_TRUE(eventually([&] { return !running(); }));
  // Multipart bodies follow the same limit.
  const std::string boundary = "b0undary";
  std::string multipart;
  for (const auto& [k, v] : valid())
    multipart += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + k +
                 "\"\r\n\r\n" + v + "\r\n";
  multipart += "--" + boundary + "--\r\n";
  const std::string type = "multipart/form-data; boundary=" + boundary;
  EXPECT_EQ(request("POST", url, multipart, type).body, "OK");
  ASSERT_TRUE(eventually([&] { return !running(); }));
  EXPECT_EQ(request("POST", url, multipart + std::string(100000, 'x'), type).body,
            "İzin onayı gerekli\n");
}

TEST_F(startTest, AcceptedRequestBecomesBusyAtOnce) {
  installTools();
  const std::string go = tmp / "go";
  scenario({{{"match", ""}, {"actions", {{{"waitFile", go}}}}}});
  const auto a = start(with(valid(), "urls", "http://a.test/1\nhttp://a.test/2"));
  EXPECT_EQ(a.body, "OK");
  json s = status();
  EXPECT_TRUE(s["running"]);
  EXPECT_TRUE(s["log"].is_null());
  ASSERT_EQ(s["tracks"].size(), 2u);
  const std::string first = s["tracks"][0]["status"];
  EXPECT_TRUE(first == "Bekliyor" || first == "İndiriliyor") << first;
  EXPECT_EQ(s["tracks"][0]["progress"], "—");
  EXPECT_EQ(s["tracks"][1],
            (json{{"title", "http://a.test/2"}, {"status", "Bekliyor"}, {"progress", "—"}}));

  // A second request while busy: refused, nothing of the running batch changes, but its folder
  // has been made.
  const std::string other = tmp / "other";
  const auto busy = start(with(with(valid(), "dir", other), "urls", "http://b.test/1"));
  EXPECT_EQ(busy.status, 409);
  EXPECT_EQ(busy.body, "İşlem sürüyor\n");
  EXPECT_TRUE(fs::is_directory(other));
  s = status();
  ASSERT_EQ(s["tracks"].size(), 2u);
  EXPECT_EQ(s["tracks"][1]["title"], "http://a.test/2");

  writeFile(go, "");
  ASSERT_TRUE(eventually([&] { return !running(); }));
  s = status();
  EXPECT_EQ(s["log"], (json{"Tamamlandı: http://a.test/1", "Tamamlandı: http://a.test/2",
                            "Kuyruk sona erdi."}));

  // The next batch starts with an empty log and new rows.
  fs::remove(go);
  EXPECT_EQ(start(with(valid(), "urls", "http://c.test/9")).body, "OK");
  s = status();
  EXPECT_TRUE(s["log"].is_null());
  ASSERT_EQ(s["tracks"].size(), 1u);
  EXPECT_EQ(s["tracks"][0]["title"], "http://c.test/9");
  writeFile(go, "");
}

TEST_F(startTest, RacingStartsAdmitExactlyOne) {
  installTools();
  const std::string go = tmp / "go";
  scenario({{{"match", ""}, {"actions", {{{"waitFile", go}}}}}});
  constexpr int rounds = 200;
  for (int round = 0; round < rounds; ++round) {
    startingGate ready(2);
    const auto racer = [&](const std::string& url) {
      ready.arriveAndWait();
      return start(with(valid(), "urls", url));
    };
    auto a = std::async(std::launch::async, racer, "http://a.test/" + std::to_string(round));
    auto b = std::async(std::launch::async, racer, "http://b.test/" + std::to_string(round));
    const httpAnswer ra = a.get(), rb = b.get();
    const int oks = (ra.body == "OK") + (rb.body == "OK");
    ASSERT_EQ(oks, 1) << "round " << round << ": " << ra.body << " / " << rb.body;
    const httpAnswer& refused = ra.body == "OK" ? rb : ra;
    ASSERT_EQ(refused.status, 409) << round;
    ASSERT_EQ(refused.body, "İşlem sürüyor\n") << round;
    writeFile(go, "");
    ASSERT_TRUE(eventually([&] { return !running(); })) << round;
    fs::remove(go);
    // The winner's batch ran once and alone.
    const json s = status();
    ASSERT_EQ(s["tracks"].size(), 1u);
    const std::string winner = ra.body == "OK" ? "http://a.test/" : "http://b.test/";
    ASSERT_EQ(s["tracks"][0]["title"], winner + std::to_string(round));
    ASSERT_EQ(s["log"],
              (json{"Tamamlandı: " + winner + std::to_string(round), "Kuyruk sona erdi."}));
  }
  EXPECT_EQ(runs(), static_cast<std::size_t>(rounds));
}

}  // namespace
