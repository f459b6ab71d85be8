// The search route through HTTP against the scenario-driven yt-dlp stand-in, and the decoding of
// single output lines.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/service.h"
#include "search/search.h"
#include "search/text.h"
#include "platform/paths.h"
#include "support/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#endif

namespace {

using namespace testing_support;
using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// One hit as yt-dlp's flat YouTube listing prints it, with the many members we ignore; `fields`
// overrides or adds members, and a member set to the text "<absent>" is left out.
std::string ytLine(const json& fields) {
  const std::string id = fields.value("id", std::string("dQw4w9WgXcQ"));
  json hit = {
      {"_type", "url"},
      {"ie_key", "Youtube"},
      {"id", id},
      {"url", "https://www.youtube.com/watch?v=" + id},
      {"title", "Başlık"},
      {"description", nullptr},
      {"duration", 200},
      {"channel_id", "UC0123456789abcdefghijkl"},
      {"channel", "Kanal"},
      {"channel_url", "https://www.youtube.com/channel/UC0123456789abcdefghijkl"},
      {"uploader", "Kanal"},
      {"uploader_id", "@kanal"},
      {"uploader_url", "https://www.youtube.com/@kanal"},
      {"thumbnails",
       json::array(
           {{{"url", "https://i.ytimg.com/vi/" + id +
                         "/hqdefault.jpg?sqp=-oaymwE1CKgBEF5IVfKriqkDKAgBFQAAiEIYAXABwAEG8AEB-AH-"
                         "CYAC0AWKAgwIABABGGUgZShlMA8=&rs=AOn4CLA"},
             {"height", 94},
             {"width", 168}},
            {{"url", "https://i.ytimg.com/vi/" + id +
                         "/hqdefault.jpg?sqp=-oaymwEiCNACELwBSFXyq4qpAxQIARUAAIhCGAFwAcABBvABAfgB_"
                         "gk=&rs=AOn4CLB"},
             {"height", 188},
             {"width", 336}}})},
      {"timestamp", nullptr},
      {"release_timestamp", nullptr},
      {"availability", nullptr},
      {"view_count", 1234567},
      {"live_status", nullptr},
      {"channel_is_verified", nullptr},
      {"__x_forwarded_for_ip", nullptr},
      {"webpage_url", "https://www.youtube.com/watch?v=" + id},
      {"original_url", "https://www.youtube.com/watch?v=" + id},
      {"webpage_url_basename", "watch"},
      {"webpage_url_domain", "youtube.com"},
      {"extractor", "youtube"},
      {"extractor_key", "Youtube"},
      {"playlist_count", 60},
      {"playlist", "arama"},
      {"playlist_id", "arama"},
      {"playlist_title", nullptr},
      {"playlist_uploader", nullptr},
      {"playlist_uploader_id", nullptr},
      {"n_entries", 60},
      {"playlist_index", 1},
      {"__last_playlist_index", 60},
      {"playlist_autonumber", 1},
      {"epoch", 1765800000},
      {"duration_string", "3:20"},
      {"release_year", nullptr},
      {"_version",
       {{"version", "2025.01.01"},
        {"current_git_head", nullptr},
        {"release_git_head", "0123456789abcdef0123456789abcdef01234567"},
        {"repository", "yt-dlp/yt-dlp"}}},
  };
  for (const auto& [k, v] : fields.items()) {
    if (v.is_string() && v.get<std::string>() == "<absent>") {
      hit.erase(k);
    } else {
      hit[k] = v;
    }
  }
  return hit.dump() + "\n";
}

// A SoundCloud hit of the flat listing: no "webpage_url" of its own in some versions, the
// address in "url".
std::string scLine(const json& fields) {
  json hit = {{"_type", "url"},           {"ie_key", "Soundcloud"},
              {"id", "1234567890"},       {"url", "https://soundcloud.com/grup-ornek/gece"},
              {"title", "Gece"},          {"duration", 200.5},
              {"uploader", "Grup Örnek"}, {"webpage_url", "<absent>"}};
  for (const auto& [k, v] : fields.items()) hit[k] = v;
  return ytLine(hit);
}

json rule(const std::string& match, const std::vector<std::string>& lines, int exit = 0,
          json more = json::array()) {
  json actions = json::array();
  for (const auto& l : lines) actions.push_back({{"out", l}});
  for (auto& a : more) actions.push_back(a);
  return {{"match", match}, {"actions", actions}, {"exit", exit}};
}

struct searchRoute : ::testing::Test {
  tempFolder dir;
  tempFolder emptyPath;
  scopedEnv path{"PATH", emptyPath.path()};
  scopedEnv xdg{"XDG_DATA_HOME", dir.path()};
  scopedEnv localAppData{"LocalAppData", dir.path()};  // the same folder on Windows
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", dir / "scenario.json"};
  scopedEnv recordEnv{"FAKE_YTDLP_RECORD", dir / "record.txt"};
  service svc;

  void SetUp() override {
    const fs::path tools = fs::path(dir.path()) / "ZELVORINE Music Archive";
    fs::create_directories(tools);
    placeTool("fake-ytdlp", tools.string(), "yt-dlp");
    ASSERT_FALSE(svc.open());
  }

  void scenario(const std::vector<json>& rules) {
    writeFile(dir / "scenario.json", json{{"rules", rules}}.dump());
  }

  httpAnswer find(const std::string& q, const std::string& source = "YouTube",
                  const std::string& strict = "yes") {
    return post(svc.baseURL + "/search", form({{"q", q}, {"source", source}, {"strict", strict}}));
  }

  // Argument lists of every yt-dlp run so far.
  std::vector<json> runs() {
    std::vector<json> out;
    if (!fileExists(dir / "record.txt")) return out;
    std::string text = readFile(dir / "record.txt");
    for (std::size_t b = 0, e; (e = text.find('\n', b)) != std::string::npos; b = e + 1)
      out.push_back(json::parse(text.substr(b, e - b)));
    return out;
  }

  // Adds a route that searches with a shorter time limit per source.
  std::string shortLimitURL(std::chrono::milliseconds limit) {
    std::vector<http::route> routes = routeTable(svc);
    routes.push_back({"/" + svc.instanceId + "/search-short",
                      [limit](const http::request& q, http::response& r) {
                        search(q, r, searchLimits{limit});
                      }});
    svc.server.setRoutes(routes);
    return svc.baseURL + "/search-short";
  }

  // The process id a stand-in wrote with its "pid" action.
  long long waitForPid(const std::string& file) {
    long long pid = 0;
    eventually([&] {
      if (!fileExists(file)) return false;
      const std::string text = readFile(file);
      if (text.empty()) return false;
      pid = std::stoll(text);
      return true;
    });
    return pid;
  }
};

json items(const httpAnswer& a) { return json::parse(a.body); }

std::vector<std::string> column(const json& list, const char* name) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item[name].dump());
  return out;
}

TEST_F(searchRoute, KeyingExampleKeepsOneItem) {
  scenario({rule(
      "", {
              ytLine({{"id", "a1"},
                      {"title", "Grup Örnek - Yağmur Sonrası (Official Video)"},
                      {"uploader", "Örnek Plak"},
                      {"duration", 245}}),
              ytLine({{"id", "a2"},
                      {"title", "Yağmur Sonrası"},
                      {"artist", "Grup Örnek"},
                      {"duration", 245}}),
              ytLine({{"id", "a3"}, {"title", "Yağmur Sonrası | Grup Örnek"}, {"duration", 245}}),
              // Its whole key is the query: neither the prefix nor the suffix form is present.
              ytLine({{"id", "a4"}, {"title", "Grup Örnek"}, {"duration", 100}}),
          })});
  const auto a = find("Grup Örnek");
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.header("content-type"), "application/json; charset=utf-8");
  const json list = items(a);
  ASSERT_EQ(list.size(), 2u) << a.body;
  EXPECT_EQ(list[0]["key"], "yagmur sonrasi");
  EXPECT_EQ(list[0]["url"], "https://www.youtube.com/watch?v=a1");
  EXPECT_EQ(list[0]["artist"], "Örnek Plak");
  EXPECT_EQ(list[0]["score"], 28);
  EXPECT_EQ(list[1]["key"], "grup ornek");
}

TEST_F(searchRoute, HigherScoreReplacesInPlaceAndRankingIsStable) {
  scenario({rule(
      "", {
              // key "gece": 10 from the word, no length bonus
              ytLine({{"id", "g1"}, {"title", "Gece"}, {"duration", 100}}),
              // key "ay" (the artist first, the query taken off its end): 15
              ytLine({{"id", "d1"}, {"title", "Gece"}, {"artist", "Ay"}, {"duration", 200}}),
              // key "gece" again, 15: strictly higher, takes g1's place (first), ahead of d1 at 15
              ytLine({{"id", "g2"}, {"title", "Gece (Lyrics)"}, {"duration", 200}}),
              // key "gece", 15 again: equal, dropped
              ytLine({{"id", "g3"}, {"title", "GECE"}, {"duration", 300}}),
              // key "gece", 10: lower, dropped
              ytLine({{"id", "g4"}, {"title", "gece"}, {"duration", 90}}),
              // key "gece yarisi": 18, ranks first
              ytLine({{"id", "y1"}, {"title", "Gece Yarısı (Official)"}, {"duration", 200}}),
          })});
  const json list = items(find("gece"));
  EXPECT_EQ(column(list, "url"),
            (std::vector<std::string>{"\"https://www.youtube.com/watch?v=y1\"",
                                      "\"https://www.youtube.com/watch?v=g2\"",
                                      "\"https://www.youtube.com/watch?v=d1\""}));
  EXPECT_EQ(column(list, "score"), (std::vector<std::string>{"18", "15", "15"}));
}

TEST_F(searchRoute, BothSourcesYouTubeFirst) {
  scenario({
      rule("ytsearch60:", {ytLine({{"id", "y1"}, {"title", "Gece"}}),
                           ytLine({{"id", "y2"}, {"title", "Gece Yolu"}}),
                           ytLine({{"id", "y3"}, {"title", "Gece Ayı"}, {"duration", 100}})}),
      rule("scsearch60:",
           {scLine({{"url", "https://soundcloud.com/a/gece"}, {"title", "Gece"}}),
            scLine({{"url", "https://soundcloud.com/a/mavi"}, {"title", "Mavi Gece"}}),
            scLine({{"url", "https://soundcloud.com/a/ayi"}, {"title", "Gece Ayı"}})}),
  });
  const json list = items(find("gece", "Her ikisi"));
  // Equal scores keep first appearance: YouTube's items before SoundCloud's. The same key on
  // both keeps YouTube's item unless SoundCloud's scores higher, which then takes its place.
  EXPECT_EQ(column(list, "url"),
            (std::vector<std::string>{
                "\"https://www.youtube.com/watch?v=y1\"", "\"https://www.youtube.com/watch?v=y2\"",
                "\"https://soundcloud.com/a/ayi\"", "\"https://soundcloud.com/a/mavi\""}));
  EXPECT_EQ(column(list, "source"), (std::vector<std::string>{"\"YouTube\"", "\"YouTube\"",
                                                              "\"SoundCloud\"", "\"SoundCloud\""}));
  const auto r = runs();
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0], json({"--ignore-config", "--flat-playlist", "--dump-json", "--skip-download",
                        "--socket-timeout", "15", "--", "ytsearch60:gece"}));
  EXPECT_EQ(r[1].back(), "scsearch60:gece");
}

TEST_F(searchRoute, SourceChoice) {
  struct sourceCase {
    std::string source;  // "<missing>": the field is not sent
    std::vector<std::string> searches;
  };
  const sourceCase cases[] = {
      {"YouTube", {"ytsearch60:gece"}},
      {"SoundCloud", {"scsearch60:gece"}},
      {"Her ikisi", {"ytsearch60:gece", "scsearch60:gece"}},
      {"her ikisi", {"ytsearch60:gece"}},
      {"soundcloud", {"ytsearch60:gece"}},
      {"abc", {"ytsearch60:gece"}},
      {"", {"ytsearch60:gece"}},
      {"<missing>", {"ytsearch60:gece"}},
  };
  scenario({rule("", {ytLine({{"title", "Gece"}})})});
  for (const auto& c : cases) {
    fs::remove(dir / "record.txt");
    const auto a = c.source == "<missing>" ? post(svc.baseURL + "/search", form({{"q", "gece"}}))
                                           : find("gece", c.source);
    ASSERT_EQ(a.status, 200) << c.source;
    std::vector<std::string> searched;
    for (const auto& r : runs()) searched.push_back(r.back());
    EXPECT_EQ(searched, c.searches) << c.source;
    // Each run lists the same YouTube-style hit; they merge into one, from the first source.
    const std::string shown = c.source == "<missing>"   ? ""
                              : c.source == "Her ikisi" ? "YouTube"
                                                        : c.source;
    EXPECT_EQ(items(a)[0]["source"], shown) << c.source;
  }
}

TEST_F(searchRoute, Addresses) {
  scenario({
      rule(
          "ytsearch60:",
          {
              // not https: the watch page from the id
              ytLine({{"id", "w1"},
                      {"title", "Gece Bir"},
                      {"webpage_url", "http://www.youtube.com/watch?v=w1"},
                      {"url", "w1"}}),
              ytLine({{"id", "w2"},
                      {"title", "Gece İki"},
                      {"webpage_url", "<absent>"},
                      {"url", "w2"}}),
              // "webpage_url" first, "url" where it is empty
              ytLine({{"id", "w3"},
                      {"title", "Gece Üç"},
                      {"webpage_url", "https://example.org/w3"},
                      {"url", "https://example.org/other"}}),
              ytLine({{"id", "w4"},
                      {"title", "Gece Dört"},
                      {"webpage_url", ""},
                      {"url", "https://youtu.be/w4"}}),
              ytLine({{"id", "w5"}, {"title", "Gece Beş"}, {"webpage_url", "HTTPS://youtu.be/w5"}}),
          }),
      rule("scsearch60:",
           {
               scLine({{"title", "Gece Altı"}, {"url", "http://soundcloud.com/a/alti"}}),
               scLine({{"title", "Gece Yedi"}, {"url", "https://soundcloud.com/a/yedi"}}),
               scLine({{"title", "Gece Sekiz"}, {"url", ""}, {"id", "8"}}),
           }),
  });
  const json list = items(find("gece", "Her ikisi"));
  EXPECT_EQ(column(list, "url"),
            (std::vector<std::string>{
                "\"https://www.youtube.com/watch?v=w1\"", "\"https://www.youtube.com/watch?v=w2\"",
                "\"https://example.org/w3\"", "\"https://youtu.be/w4\"",
                "\"https://www.youtube.com/watch?v=w5\"", "\"https://soundcloud.com/a/yedi\""}));
}

TEST_F(searchRoute, FailedSources) {
  struct failCase {
    const char* what;
    std::vector<json> rules;
    std::string source;
    int status;
    std::string body;
  };
  const std::string hit = ytLine({{"id", "h"}, {"title", "Gece"}, {"duration", 100}});
  const std::string hitJSON =
      "[{\"title\":\"Gece\",\"url\":\"https://www.youtube.com/watch?v=h\",\"artist\":\"Kanal\","
      "\"duration\":100,\"key\":\"gece\",\"score\":10,\"source\":\"YouTube\"}]\n";
  const std::string failed = "Arama başarısız: kaynak bağlantısını kontrol edin.\n";
  const failCase cases[] = {
      {"both fail", {rule("", {}, 1)}, "Her ikisi", 502, failed},
      {"one fails, no hits", {rule("", {}, 2)}, "YouTube", 502, failed},
      {"both fail, one printed a hit first",
       {rule("ytsearch", {hit}, 1), rule("", {}, 1)},
       "Her ikisi",
       200,
       hitJSON},
      {"one succeeds empty, the other fails",
       {rule("ytsearch", {}, 0), rule("", {}, 1)},
       "Her ikisi",
       200,
       "[]\n"},
      {"succeeds with nothing usable",
       {rule("", {"not json\n", "{}\n"}, 0)},
       "YouTube",
       200,
       "[]\n"},
      {"succeeds with a hit", {rule("", {hit}, 0)}, "YouTube", 200, hitJSON},
  };
  for (const auto& c : cases) {
    scenario(c.rules);
    const auto a = find("gece", c.source);
    EXPECT_EQ(a.status, c.status) << c.what;
    EXPECT_EQ(a.body, c.body) << c.what;
  }
}

TEST_F(searchRoute, ProgramThatCannotStartIsAFailedSource) {
  // The locator accepts any entry in the tools folder; one that cannot run fails at its start.
  const fs::path tool =
      fs::path(dir.path()) / "ZELVORINE Music Archive" / ("yt-dlp" + std::string(paths::exeSuffix));
  fs::remove(tool);
  fs::create_directory(tool);
  const auto a = find("gece", "Her ikisi");
  EXPECT_EQ(a.status, 502);
  EXPECT_EQ(a.body, "Arama başarısız: kaynak bağlantısını kontrol edin.\n");
}

TEST_F(searchRoute, MethodAndInputChecksInOrder) {
  scenario({rule("", {ytLine({{"title", "Gece"}})})});
  const std::string url = svc.baseURL + "/search";
  const std::string good = form({{"q", "gece"}, {"source", "YouTube"}});
  for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
    const auto a = request(method, url + "?q=gece", good);
    EXPECT_EQ(a.status, 405) << method;
    EXPECT_EQ(a.body, "POST\n") << method;
    EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
  }
  struct queryCase {
    std::string q;
    int status;
  };
  const queryCase cases[] = {
      {"", 400},
      {" \t\n\u00A0\u3000", 400},
      {std::string(400, 'a'), 200},
      {std::string(401, 'a'), 400},
      {"  " + std::string(400, 'a') + "\u3000", 200},  // white space around does not count
      {[] {
         std::string s;
         for (int i = 0; i < 200; ++i) s += "ş";
         return s;
       }(),
       200},
      {[] {
         std::string s = "a";
         for (int i = 0; i < 200; ++i) s += "ş";
         return s;
       }(),
       400},
  };
  for (const auto& c : cases) {
    const auto a = post(url, form({{"q", c.q}}));
    EXPECT_EQ(a.status, c.status) << c.q.size();
    if (c.status == 400) {
      EXPECT_EQ(a.body, "Arama metni geçersiz\n");
    }
  }
  // The query string serves when the body has no "q".
  EXPECT_EQ(post(url + "?q=gece", "").status, 200);

  // Surrounding white space does not reach yt-dlp.
  fs::remove(dir / "record.txt");
  post(url, form({{"q", " \u00A0Mavi Gece\t"}}));
  ASSERT_EQ(runs().size(), 1u);
  EXPECT_EQ(runs()[0].back(), "ytsearch60:Mavi Gece");

  // Without yt-dlp: a bad query is still reported first.
  fs::remove(fs::path(dir.path()) / "ZELVORINE Music Archive" /
             ("yt-dlp" + std::string(paths::exeSuffix)));
  EXPECT_EQ(post(url, form({{"q", ""}})).body, "Arama metni geçersiz\n");
  const auto missing = post(url, form({{"q", "gece"}}));
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, "Önce motorları hazırlayın\n");
  EXPECT_EQ(request("GET", url).status, 405);
}

TEST_F(searchRoute, StrictFlag) {
  // Accepted only in lenient mode: a junk title.
  scenario({rule("", {ytLine({{"title", "Gece (Remix)"}})})});
  const std::pair<std::string, std::size_t> cases[] = {
      {"no", 1}, {"yes", 0}, {"No", 0}, {"NO", 0}, {"", 0}, {"false", 0},
  };
  for (const auto& [value, count] : cases)
    EXPECT_EQ(items(find("gece", "YouTube", value)).size(), count) << value;
  EXPECT_EQ(items(post(svc.baseURL + "/search", form({{"q", "gece"}}))).size(), 0u);
}

TEST_F(searchRoute, AnswerFormat) {
  scenario({rule("", {
                         ytLine({{"id", "x1"},
                                 {"title", "Gece & Gündüz <Canlı>"},
                                 {"artist", "Ay\u2028Işık"},
                                 {"duration", 245.5},
                                 {"track", "Gece"}}),
                     })});
  const auto a = find("gece");
  EXPECT_EQ(a.body,
            "[{\"title\":\"Gece \\u0026 Gündüz \\u003cCanlı\\u003e\","
            "\"url\":\"https://www.youtube.com/watch?v=x1\",\"artist\":\"Ay\\u2028Işık\","
            "\"duration\":245.5,\"key\":\"ay isik\",\"score\":15,\"source\":\"YouTube\"}]\n");
}

// The process-tree cases run against every shape of the stand-in: the one-process tool, the
// unpacked build with FFmpeg as its child, and the single-file build, whose launcher, worker and
// converter all hold the output.
struct searchTree : searchRoute, ::testing::WithParamInterface<toolBuild> {
  const std::string pidFile = dir / "pids.txt";
  toolTempFolder toolTmp;

  void SetUp() override {
    searchRoute::SetUp();
    placeYtdlp(GetParam(), dir / "ZELVORINE Music Archive");
  }
  // A hit, then a conversion that would outlast every limit.
  void slowTool(const std::vector<std::string>& lines) {
    const json convert = {{"convert", dir / "never.mp3"}, {"seconds", 60}};
    json s = shapeMembers(GetParam());
    s["rules"] = {rule("", lines, 0, json::array({convert}))};
    s["pids"] = pidFile;
    writeFile(dir / "scenario.json", s.dump());
  }
  std::vector<std::pair<std::string, long long>> noted() { return notedPids(pidFile); }
  // What the killed runs left in the temporary folder: a folder of the single-file build's
  // runtime for each launcher that got to unpack it, nothing of the other shapes.
  void expectLeftBehind() {
    const auto tree = noted();
    const auto launchers = static_cast<std::size_t>(std::count_if(
        tree.begin(), tree.end(), [](const auto& p) { return p.first == "launcher"; }));
    EXPECT_EQ(launchers > 0, GetParam() == toolBuild::selfExtracting);
    EXPECT_EQ(unpackedFolders(toolTmp.path()).size(), launchers);
    EXPECT_EQ(listDir(toolTmp.path()).size(), launchers);
  }
};

TEST_P(searchTree, TimeLimitKillsTheWholeTool) {
  // Long enough for the stand-in's processes to start: Wine starts a process in a good part of a
  // second on a busy machine, Linux in milliseconds.
#ifdef _WIN32
  const auto limit = std::chrono::milliseconds(2500);
#else
  const auto limit = std::chrono::milliseconds(1000);
#endif
  const std::string url = shortLimitURL(limit);
  slowTool({ytLine({{"title", "Gece"}})});
  const auto start = std::chrono::steady_clock::now();
  const auto a = post(url, form({{"q", "gece"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::seconds(1));
  // The hit printed before the kill counts.
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(items(a).size(), 1u) << a.body;
  // How much of the tree got going within the limit depends on the machine's load; the case
  // with the whole tree running is the client's leaving, below.
  EXPECT_FALSE(noted().empty());
  EXPECT_TRUE(allGone(noted()));
  EXPECT_FALSE(fileExists(dir / "never.mp3"));
  expectLeftBehind();

  // Both sources, each killed at its own limit.
  fs::remove(pidFile);
  for (const std::string& left : listDir(toolTmp.path())) fs::remove_all(toolTmp / left);
  const auto both = std::chrono::steady_clock::now();
  EXPECT_EQ(items(post(url, form({{"q", "gece"}, {"source", "Her ikisi"}}))).size(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - both, 2 * limit + std::chrono::seconds(1));
  EXPECT_EQ(runs().size(), 3u);
  EXPECT_TRUE(allGone(noted()));
  expectLeftBehind();

  // Killed without printing a hit: a failed source.
  slowTool({});
  EXPECT_EQ(post(url, form({{"q", "gece"}})).status, 502);
  EXPECT_TRUE(allGone(noted()));
  expectLeftBehind();
}

TEST_P(searchTree, DisconnectingClientEndsTheWholeTool) {
  slowTool({ytLine({{"title", "Gece"}})});
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket sock{io};
  const std::string hostPort = svc.server.address();
  sock.connect({asio::ip::make_address("127.0.0.1"),
                static_cast<unsigned short>(std::stoi(hostPort.substr(hostPort.find(':') + 1)))});
  const std::string body = form({{"q", "gece"}, {"source", "Her ikisi"}});
  const std::string req =
      "POST /" + svc.instanceId + "/search HTTP/1.1\r\nHost: " + hostPort +
      "\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  // The client lives in this process, which also starts the stand-in: a copy of its socket in
  // that child would keep the connection open after our close, as no real client's would.
#ifdef _WIN32
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(sock.native_handle())),
                       HANDLE_FLAG_INHERIT, 0);  // Asio wraps the SOCKET in a class here
#else
  ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
  asio::write(sock, asio::buffer(req));
  const auto tree = waitForConverter(pidFile);
  ASSERT_EQ(tree.size(), treeSize(GetParam()));
  for (const auto& [role, pid] : tree) EXPECT_TRUE(processAlive(pid)) << role;
  sock.close();
  EXPECT_TRUE(allGone(tree));
  // The second source never starts once the client has gone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(runs().size(), 1u);
  EXPECT_EQ(noted().size(), treeSize(GetParam()));
  expectLeftBehind();
}

TEST_P(searchTree, AToolThatClosesItsOutputAndHangsIsStillEndedAtTheLimitOrWhenTheClientLeaves) {
  // Unpacked, the tool's output ends there; as a self-extracting build, its launcher still holds
  // it. Either way the run must not outlast its limit or its client.
  const auto limit = std::chrono::milliseconds(2500);
  const std::string url = shortLimitURL(limit);
  json scenario{{"rules",
                 {rule("", {ytLine({{"title", "Gece"}})}, 0,
                       json::array({{{"closeOutput", true}}, {{"sleep", 60}}}))}},
                {"pids", pidFile}};
  scenario.update(shapeMembers(GetParam()));
  writeFile(dir / "scenario.json", scenario.dump());
  const auto start = std::chrono::steady_clock::now();
  const auto a = post(url, form({{"q", "gece"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - start, limit + std::chrono::seconds(2));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(items(a).size(), 1u) << a.body;
  EXPECT_TRUE(allGone(noted()));

  // A client that leaves while the silent tool runs on ends it at once, long before the limit.
  fs::remove(pidFile);
  const std::string patient = shortLimitURL(std::chrono::seconds(60));
  namespace asio = boost::asio;
  asio::io_context io;
  asio::ip::tcp::socket sock{io};
  const std::string hostPort = svc.server.address();
  sock.connect({asio::ip::make_address("127.0.0.1"),
                static_cast<unsigned short>(std::stoi(hostPort.substr(hostPort.find(':') + 1)))});
#ifdef _WIN32
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<SOCKET>(sock.native_handle())),
                       HANDLE_FLAG_INHERIT, 0);
#else
  ::fcntl(sock.native_handle(), F_SETFD, FD_CLOEXEC);
#endif
  const std::string body = form({{"q", "gece"}});
  asio::write(sock, asio::buffer("POST " + patient.substr(patient.find('/', 7)) +
                                 " HTTP/1.1\r\nHost: x\r\nContent-Type: "
                                 "application/x-www-form-urlencoded\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body));
  std::vector<std::pair<std::string, long long>> tool;
  ASSERT_TRUE(eventually([&] {
    tool = noted();
    return tool.size() == (GetParam() == toolBuild::selfExtracting ? 2u : 1u);
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past the end of its output
  for (const auto& [role, pid] : tool) EXPECT_TRUE(processAlive(pid)) << role;
  sock.close();
  EXPECT_TRUE(allGone(tool, 2));
}

INSTANTIATE_TEST_SUITE_P(Builds, searchTree, ::testing::ValuesIn(toolBuilds),
                         [](const auto& test) { return std::string(buildName(test.param)); });

// The titles of an answer as its bytes hold them, escapes and all.
std::vector<std::string> rawTitles(const std::string& body) {
  std::vector<std::string> out;
  const std::string open = "{\"title\":\"", close = "\",\"url\":";
  for (std::size_t b = 0; (b = body.find(open, b)) != std::string::npos;) {
    b += open.size();
    const std::size_t e = body.find(close, b);
    if (e == std::string::npos) break;
    out.push_back(body.substr(b, e - b));
  }
  return out;
}

TEST_F(searchRoute, SurrogateEscapesBecomeReplacementCharacters) {
  // As yt-dlp prints them: Python's encoder keeps undecodable bytes as lone surrogates.
  scenario({rule(
      "",
      {
          R"({"title":"Deniz Bir","description":"x \udc80 y","duration":200,"webpage_url":"https://www.youtube.com/watch?v=l1"})"
          "\n",
          R"({"title":"Deniz \ud800\u0130ki","duration":200,"webpage_url":"https://www.youtube.com/watch?v=l2"})"
          "\n",
          R"({"title":"Deniz \udc80 \u00dc\u00e7","duration":200,"webpage_url":"https://www.youtube.com/watch?v=l3"})"
          "\n",
          R"({"title":"Deniz \udc80\ud800 D\u00f6rt","duration":200,"webpage_url":"https://www.youtube.com/watch?v=l4"})"
          "\n",
          R"({"title":"Deniz \ud83c\udfb5 Be\u015f","duration":200,"webpage_url":"https://www.youtube.com/watch?v=l5"})"
          "\n",
      })});
  const auto a = find("deniz");
  ASSERT_EQ(a.status, 200);
  // Each unpaired surrogate is one U+FFFD, written as UTF-8 like every other character.
  EXPECT_EQ(rawTitles(a.body),
            (std::vector<std::string>{"Deniz Bir", "Deniz \xEF\xBF\xBDİki", "Deniz \xEF\xBF\xBD Üç",
                                      "Deniz \xEF\xBF\xBD\xEF\xBF\xBD Dört", "Deniz 🎵 Beş"}))
      << a.body;
}

TEST_F(searchRoute, YtDlpFindsTheRuntimeOfTheToolsFolder) {
  // The placed runtime, and a decoy on the inherited PATH that yt-dlp must not reach first.
  const std::string runtime =
      placeTool("fake-deno", paths::join(dir.path(), "ZELVORINE Music Archive"), "deno");
  placeTool("fake-deno", emptyPath.path(), "deno");
  const std::string found = dir / "deno.txt";
  scenario({rule("", {ytLine({{"title", "Gece"}})}, 0, json::array({{{"deno", found}}}))});
  const auto a = find("gece", "Her ikisi");
  ASSERT_EQ(a.status, 200) << a.body;
  const std::string line = runtime + "\ndeno 2.9.5 (stable, release, x86_64)\n";
  EXPECT_EQ(readFile(found), line + line);  // both sources
}

// Adds a route that searches with a smaller output cap per source.
std::string cappedURL(service& svc, std::size_t cap) {
  std::vector<http::route> routes = routeTable(svc);
  routes.push_back(
      {"/" + svc.instanceId + "/search-capped", [cap](const http::request& q, http::response& r) {
         searchLimits limits;
         limits.maxOutput = cap;
         search(q, r, limits);
       }});
  svc.server.setRoutes(routes);
  return svc.baseURL + "/search-capped";
}

TEST_F(searchRoute, OutputCapEndsTheSource) {
  const std::size_t cap = 256 << 10;
  const std::string url = cappedURL(svc, cap);
  const std::string hit = ytLine({{"id", "h"}, {"title", "Gece"}, {"duration", 100}});
  const std::string other = ytLine({{"id", "o"}, {"title", "Başka Bir Şey"}});
  const std::string endless(64 << 10, 'x');
  const json flood = json::array({{{"pid", dir / "pid"}}, {{"repeat", other}, {"count", 100000}}});
  struct capCase {
    const char* what;
    std::vector<json> rules;
    int status;
    std::size_t items;
  };
  const capCase cases[] = {
      {"hits before the cap count", {rule("", {hit}, 0, flood)}, 200, 1},
      {"one endless line after a hit",
       {rule("", {hit}, 0,
             json::array({{{"pid", dir / "pid"}}, {{"repeat", endless}, {"count", 100}}}))},
       200,
       1},
      {"no hit before the cap: a failed source", {rule("", {}, 0, flood)}, 502, 0},
      {"a hit after the cap is not seen",
       {rule("", {}, 0,
             json::array({{{"pid", dir / "pid"}},
                          {{"repeat", other}, {"count", 200}},
                          {{"out", hit}},
                          {{"sleep", 30}}}))},
       502,
       0},
      {"exactly the cap is no overflow",
       {rule("", {}, 0,
             json::array({{{"pid", dir / "pid"}}, {{"out", std::string(cap - 1, ' ') + "\n"}}}))},
       200,
       0},
      {"one byte more is",
       {rule("", {}, 0,
             json::array({{{"pid", dir / "pid"}}, {{"out", std::string(cap, ' ') + "\n"}}}))},
       502,
       0},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "pid");
    scenario(c.rules);
    const auto start = std::chrono::steady_clock::now();
    const auto a = post(url, form({{"q", "gece"}}));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.what;
    EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body.substr(0, 200);
    if (a.status == 200) {
      EXPECT_EQ(items(a).size(), c.items) << c.what;
    }
    EXPECT_FALSE(processAlive(waitForPid(dir / "pid"))) << c.what;
  }
}

#ifndef _WIN32
// Peak resident memory of a process, in bytes (Linux).
std::size_t peakResident(long long pid) {
  const std::string status = readFile("/proc/" + std::to_string(pid) + "/status");
  const std::size_t at = status.find("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::stoull(status.substr(at + 6)) * 1024;
}

TEST(SearchBlackBox, GibibyteOfToolOutputKeepsMemorySmall) {
  tempFolder dir, empty, tmp;
  fs::copy_file(programPath("zelvorine"), dir / "zelvorine");
  fs::copy_file(fakePath("fake-window"), dir / "zelvorine-window");
  const fs::path tools = fs::path(dir.path()) / "data" / "ZELVORINE Music Archive";
  fs::create_directories(tools);
  placeTool("fake-ytdlp", tools.string(), "yt-dlp");
  // YouTube: hits, then a gibibyte of lines that decode but are no music; SoundCloud: a hit,
  // then a gibibyte without a single line feed.
  const std::string other = ytLine({{"id", "o"}, {"title", "Başka Bir Şey"}});
  const std::string endless(1 << 20, 'x');
  writeFile(
      dir / "scenario.json",
      json{{"rules",
            {rule("ytsearch60:",
                  {ytLine({{"id", "y1"}, {"title", "Gece Bir"}}),
                   ytLine({{"id", "y2"}, {"title", "Gece İki"}})},
                  0, json::array({{{"repeat", other}, {"count", (1LL << 30) / other.size()}}})),
             rule("scsearch60:",
                  {scLine({{"url", "https://soundcloud.com/a/uc"}, {"title", "Gece Üç"}})}, 0,
                  json::array({{{"repeat", endless}, {"count", 1024}}}))}}}
          .dump());
  const std::string record = dir / "address.txt", quit = dir / "quit";
  scopedEnv r("FAKE_WINDOW_RECORD", record), q("FAKE_WINDOW_QUIT", quit);
  scopedEnv s("FAKE_YTDLP_SCENARIO", dir / "scenario.json");
  scopedEnv t("TMPDIR", tmp.path()), path("PATH", empty.path()), xdg("XDG_DATA_HOME", dir / "data");

  plat::process program;
  ASSERT_FALSE(program.start(dir / "zelvorine", {}, plat::stdio::none));
  ASSERT_TRUE(eventually([&] { return fileExists(record) && !readFile(record).empty(); }));
  std::string base = readFile(record);
  base.pop_back();

  const auto a = post(base + "/search", form({{"q", "gece"}, {"source", "Her ikisi"}}));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(column(items(a), "url"),
            (std::vector<std::string>{"\"https://www.youtube.com/watch?v=y1\"",
                                      "\"https://www.youtube.com/watch?v=y2\"",
                                      "\"https://soundcloud.com/a/uc\""}));
  const std::size_t peak = peakResident(program.pid());
  ::testing::Test::RecordProperty("peakResidentMiB", std::to_string(peak >> 20));
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 100u << 20) << "peak resident memory " << (peak >> 20) << " MiB";

  writeFile(quit, "");
  EXPECT_FALSE(program.wait().failed);
}
#endif

// ---- decoding of single lines ---------------------------------------------------------------

// A decoder of its own for each line, and one kept for every line, as the route keeps one.
struct reader {
  const char* name;
  bool (*decode)(std::string_view, searchEntry&);
};
bool decodeWithOneDecoder(std::string_view line, searchEntry& e) {
  static entryDecoder decoder;
  return decoder.decode(line, e);
}
const reader readers[] = {{"fresh", decodeEntry}, {"kept", decodeWithOneDecoder}};

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(SearchLines, Decoding) {
  struct lineCase {
    const char* what;
    std::string line;
    bool ok;
    std::string title = "";
    double duration = 0;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const lineCase cases[] = {
      {"plain", R"({"title":"Gece","duration":245})", true, "Gece", 245},
      {"white space around, CR at the end", " \t{\"title\":\"Gece\"}\r", true, "Gece"},
      {"white space inside", "{ \"title\" :\t\"Gece\" ,\r\n\"duration\" : 1 }", true, "Gece", 1},
      {"empty line", "", false},
      {"white space only", " \r", false},
      {"not an object", R"(["title"])", false},
      {"a bare string", R"("Gece")", false},
      {"null", "null", false},
      {"trailing text", R"({"title":"Gece"} x)", false},
      {"two objects", R"({"title":"Gece"}{"title":"Ay"})", false},
      {"cut off", R"({"title":"Gece","dura)", false},
      {"trailing comma", R"({"title":"Gece",})", false},
      {"single quotes", R"({'title':'Gece'})", false},
      {"control character in a text", "{\"title\":\"Ge\tce\"}", false},
      {"unknown escape", R"({"title":"Ge\qce"})", false},
      {"leading zero", R"({"title":"Gece","view_count":012})", false},
      {"text for duration", R"({"title":"Gece","duration":"245"})", false},
      {"number for title", R"({"title":5})", false},
      {"object for title", R"({"title":{"a":1}})", false},
      {"array for id", R"({"title":"Gece","id":["x"]})", false},
      {"number for is_live", R"({"title":"Gece","is_live":1})", false},
      {"bool for live_status", R"({"title":"Gece","live_status":true})", false},
      {"null members are empty", R"({"title":null,"duration":null,"is_live":null})", true, "", 0},
      {"wrong kinds of unknown members", R"({"title":"Gece","view_count":"x","tags":{}})", true,
       "Gece"},
      {"nested known names are ignored", R"({"x":{"title":5},"title":"Gece"})", true, "Gece"},
      {"member names without regard to case", R"({"TITLE":"Gece","Duration":245})", true, "Gece",
       245},
      {"the exact name wins wherever it stands", R"({"title":"Gece","Title":"Ay"})", true, "Gece"},
      {"the exact name wins, later too", R"({"TITLE":"Ay","title":"Gece"})", true, "Gece"},
      {"a wrong kind under an unused name", R"({"Duration":"x","duration":60})", true, "", 60},
      {"a null exact name still wins", R"({"title":null,"TITLE":5})", true, ""},
      {"the last of one name wins", R"({"title":"Ay","title":"Gece"})", true, "Gece"},
      {"the last of names in other cases wins", R"({"TITLE":"Ay","Title":"Gece"})", true, "Gece"},
      {"a later null keeps the value", R"({"title":"Gece","title":null})", true, "Gece"},
      {"a wrong kind spoils a repeated name", R"({"title":"Gece","title":5})", false},
      {"a wrong kind before the value too", R"({"title":5,"title":"Gece"})", false},
      {"integer duration", R"({"duration":300})", true, "", 300},
      {"fractional duration", R"({"duration":245.25})", true, "", 245.25},
      {"exponent duration", R"({"duration":2.5E2})", true, "", 250},
      {"negative zero", R"({"duration":-0})", true, "", 0},
      {"largest 64-bit integer", R"({"duration":18446744073709551615})", true, "",
       18446744073709551615.0},
      {"huge integer duration", R"({"duration":184467440737095516160})", true, "",
       184467440737095516160.0},
      {"huge negative integer", R"({"duration":-92233720368547758080})", true, "",
       -92233720368547758080.0},
      {"huge integer in an ignored member",
       R"({"title":"Gece","view_count":123456789012345678901234567890})", true, "Gece"},
      {"out of range duration", R"({"title":"Gece","duration":1e400})", false},
      {"out of range in an ignored member", R"({"title":"Gece","x":-1e400})", false},
      {"an integer too long for any number",
       "{\"title\":\"Gece\",\"x\":1" + std::string(400, '0') + "}", false},
      {"too small to tell from zero", R"({"duration":1e-400})", true, "", 0},
      {"negative duration", R"({"duration":-1e308})", true, "", -1e308},
      {"escapes", R"({"title":"G\u00e9ce \ud83c\udfb5"})", true, "Géce 🎵"},
      {"an escaped backslash before u", R"({"title":"G\\ud800"})", true, "G\\ud800"},
      {"NUL escaped", R"({"title":"G\u0000ce"})", true, std::string("G\0ce", 4)},
      {"byte-order mark in front", "\xEF\xBB\xBF{\"title\":\"Gece\"}", true, "Gece"},
      {"byte-order mark after white space", " \xEF\xBB\xBF{\"title\":\"Gece\"}", false},
      {"two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"title\":\"Gece\"}", false},
      {"deeper than 1024 in an ignored member", R"({"title":"Gece","x":)" + nested(3000) + "}",
       true, "Gece"},
      {"invalid UTF-8 in a title",
       "{\"title\":\"Ge\xff"
       "ce\"}",
       true, "Ge" + fffd + "ce"},
      {"an encoded surrogate in a title",
       "{\"title\":\"Ge\xED\xA0\x80"
       "ce\"}",
       true, "Ge" + fffd + fffd + fffd + "ce"},
      {"invalid UTF-8 in a member name", "{\"title\":\"Gece\",\"x\xff\":1}", true, "Gece"},
      {"invalid UTF-8 outside texts", "{\"title\":\"Gece\"}\xff", false},
      // Python's encoder writes text from undecodable bytes as lone surrogates.
      {"lone high surrogate in the title", R"({"title":"Ge\ud800ce"})", true, "Ge" + fffd + "ce"},
      {"lone low surrogate in the title", R"({"title":"Ge\udc80ce"})", true, "Ge" + fffd + "ce"},
      {"reversed pair in the title", R"({"title":"Ge\udc80\ud800ce"})", true,
       "Ge" + fffd + fffd + "ce"},
      {"high surrogate at the end", R"({"title":"Gece\uD800"})", true, "Gece" + fffd},
      {"high before another high", R"({"title":"\ud800\ud83c\udfb5"})", true, fffd + "🎵"},
      {"high before a plain escape", R"({"title":"\ud800\u0041"})", true, fffd + "A"},
      {"lone surrogate in an ignored member", R"({"title":"Gece","description":"x \udc80 y"})",
       true, "Gece"},
      {"lone surrogate in a member name", R"({"ti\ud800tle":"Ay","title":"Gece"})", true, "Gece"},
      {"lone surrogate and a syntax fault", R"({"title":"\ud800",})", false},
      {"every repair at once",
       "\xEF\xBB\xBF{\"title\":\"\xC0\\udc80\",\"duration\":123456789012345678901,\"x\":"
       "\"\\ud800\"}",
       true, fffd + fffd, 123456789012345678901.0},
  };
  for (const reader& r : readers) {
    for (const auto& c : cases) {
      searchEntry e;
      const bool ok = r.decode(c.line, e);
      EXPECT_EQ(ok, c.ok) << r.name << ": " << c.what;
      if (!ok || !c.ok) continue;
      EXPECT_EQ(e.Title, c.title) << r.name << ": " << c.what;
      EXPECT_EQ(e.Duration, c.duration) << r.name << ": " << c.what;
    }

    // Every field from its member; the Kelvin sign folds with k in a member name too.
    searchEntry e;
    ASSERT_TRUE(
        r.decode(R"({"title":"T","TRAC)"
                 "\u212A"
                 R"(":"K","artist":"A","url":"U","webpage_url":"W","id":"I",)"
                 R"("uploader":"P","duration":61.5,"is_live":true,"live_status":"was_live"})",
                 e))
        << r.name;
    EXPECT_EQ(e.Title, "T");
    EXPECT_EQ(e.Track, "K");
    EXPECT_EQ(e.Artist, "A");
    EXPECT_EQ(e.URL, "U");
    EXPECT_EQ(e.Web, "W");
    EXPECT_EQ(e.ID, "I");
    EXPECT_EQ(e.Uploader, "P");
    EXPECT_EQ(e.Duration, 61.5);
    EXPECT_TRUE(e.Live);
    EXPECT_EQ(e.LiveStatus, "was_live");
  }
}

// Lines for decoders to disagree on, if they can: yt-dlp's own, small ones built from the pieces
// that decide acceptance, and both of those damaged at random. The seed is fixed, so a failure
// names a line that can be looked at again.
class lineMaker {
 public:
  explicit lineMaker(unsigned seed) : rnd_(seed) {}

  std::string next() {
    std::string line;
    switch (pick(4)) {
      case 0:
        line = ytLine(randomFields());
        line.pop_back();  // the newline
        break;
      case 1:
      case 2: line = object(0); break;
      default:
        line = pick(2) ? object(0) : ytLine(randomFields());
        for (int n = 1 + pick(3); n > 0; --n) damage(line);
    }
    if (pick(8) == 0) line = "\xEF\xBB\xBF" + line;
    if (pick(8) == 0) line += pick(2) ? "\r" : " \t";
    return line;
  }

 private:
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rnd_); }
  template <std::size_t N>
  const char* oneOf(const char* const (&list)[N]) {
    return list[pick(static_cast<int>(N))];
  }

  json randomFields() {
    static const char* const titles[] = {"Gece", "Mavi Gece (Official Video)", "Grup Örnek - Ay",
                                         "Şarkı & Türkü <Canlı>", "🎵 Ses"};
    json f = {{"id", "id" + std::to_string(pick(1000))}, {"title", oneOf(titles)}};
    if (pick(3) == 0) f["duration"] = pick(2) ? json(pick(900)) : json(pick(9000) / 10.0);
    if (pick(4) == 0) f["artist"] = pick(2) ? json("Ay") : json(nullptr);
    if (pick(6) == 0) f["live_status"] = "is_live";
    return f;
  }

  std::string name() {
    static const char* const names[] = {"title",
                                        "track",
                                        "artist",
                                        "url",
                                        "webpage_url",
                                        "id",
                                        "uploader",
                                        "duration",
                                        "is_live",
                                        "live_status",
                                        "TITLE",
                                        "Title",
                                        "DURATION",
                                        "Is_Live",
                                        "TRAC\u212A",
                                        "UPLOADER",
                                        "live_\u017Ftatus",
                                        "x",
                                        "",
                                        "description",
                                        "view_count",
                                        "ti\\u0074le",
                                        "tit\\ud800le",
                                        "a\\\"b"};
    return std::string("\"") + oneOf(names) + "\"";
  }

  std::string text() {
    static const char* const pieces[] = {"Gece",
                                         " ",
                                         "Ş",
                                         "é",
                                         "🎵",
                                         "\\n",
                                         "\\\"",
                                         "\\\\",
                                         "\\/",
                                         "\\u0041",
                                         "\\u00e9",
                                         "\\ud83c\\udfb5",
                                         "\\ud800",
                                         "\\udc80",
                                         "\\udc80\\ud800",
                                         "\\uD834",
                                         "\\uDD1E",
                                         "\\u0000",
                                         "\xff",
                                         "\xC3",
                                         "\xED\xA0\x80",
                                         "\xF0\x9F\x8E",
                                         "\\x",
                                         "\\u12",
                                         "\t",
                                         "<&>"};
    std::string s = "\"";
    for (int n = pick(6); n > 0; --n) s += oneOf(pieces);
    return s + "\"";
  }

  std::string number() {
    static const char* const numbers[] = {"0",
                                          "-0",
                                          "245",
                                          "245.5",
                                          "-1",
                                          "1e3",
                                          "2.5E-2",
                                          "1e400",
                                          "-1e400",
                                          "1e-400",
                                          "9223372036854775807",
                                          "-9223372036854775808",
                                          "-9223372036854775809",
                                          "18446744073709551615",
                                          "18446744073709551616",
                                          "1234567890123456789012345",
                                          "-98765432109876543210",
                                          "00",
                                          "01",
                                          "1.",
                                          ".5",
                                          "-",
                                          "+1",
                                          "1e",
                                          "0x10",
                                          "1.5e+3"};
    return oneOf(numbers);
  }

  std::string value(int depth) {
    static const char* const atoms[] = {"true", "false", "null", "nul", "True"};
    switch (pick(depth > 3 ? 4 : 7)) {
      case 0: return text();
      case 1: return number();
      case 2: return oneOf(atoms);
      case 3: return pick(2) ? text() : number();
      case 4: return object(depth + 1);
      case 5:
        return pick(20) ? "[" + value(depth + 1) + "," + value(depth + 1) + "]"
                        : nested(1100 + pick(900));
      default: return "[]";
    }
  }

  std::string object(int depth) {
    std::string s = "{";
    for (int n = pick(6); n > 0; --n) {
      if (s.size() > 1) s += ",";
      s += name() + ":" + value(depth);
    }
    return s + "}";
  }

  void damage(std::string& line) {
    static const char* const tokens[] = {"\"",      "\\",    "\\ud800",
                                         "\\udc00", "{",     "}",
                                         "[",       "]",     ",",
                                         ":",       "1e400", "-",
                                         "0",       "\xff",  "\xEF\xBB\xBF",
                                         " ",       "null",  "123456789012345678901",
                                         "\x01",    "\\u",   "\xC3"};
    if (line.empty()) {
      line = oneOf(tokens);
      return;
    }
    const std::size_t at = std::uniform_int_distribution<std::size_t>(0, line.size() - 1)(rnd_);
    switch (pick(5)) {
      case 0: line[at] = static_cast<char>(pick(256)); break;
      case 1: line.insert(at, oneOf(tokens)); break;
      case 2: line.erase(at, 1 + pick(8)); break;
      case 3: line.resize(at); break;
      default: line.insert(at, line.substr(at, 1 + pick(16)));
    }
  }

  std::mt19937 rnd_;
};

TEST(SearchLines, AKeptDecoderReadsEachLineAsAFreshOne) {
  // The parser's buffers grow with the lines and are reallocated for deep ones; nothing of one
  // line may reach the reading of the next.
  lineMaker maker(20240615);
  entryDecoder decoder;
  int accepted = 0;
  const int total = 6000;
  for (int i = 0; i < total; ++i) {
    const std::string line = maker.next();
    searchEntry fresh, kept;
    const bool freshOk = decodeEntry(line, fresh);
    const bool keptOk = decoder.decode(line, kept);
    const auto shown = [&] {
      return json(line).dump(-1, ' ', true, json::error_handler_t::replace);
    };
    ASSERT_EQ(keptOk, freshOk) << "line " << i << ": " << shown();
    if (!freshOk) continue;
    ++accepted;
    const auto fields = [](const searchEntry& e) {
      return std::make_tuple(e.Title, e.Track, e.Artist, e.URL, e.Web, e.ID, e.Uploader, e.Duration,
                             e.Live, e.LiveStatus);
    };
    ASSERT_EQ(fields(kept), fields(fresh)) << "line " << i << ": " << shown();
  }
  // Both outcomes in numbers, or the comparison proves little.
  EXPECT_GT(accepted, total / 5);
  EXPECT_LT(accepted, total * 4 / 5);
}

TEST(SearchLines, LiveAndKeying) {
  const searchQuery query{"gece", "gece", true};
  const std::string lines =
      ytLine({{"id", "l1"}, {"title", "Gece Canlı"}, {"is_live", true}}) +
      ytLine({{"id", "l2"}, {"title", "Gece Yakında"}, {"live_status", "is_upcoming"}}) +
      ytLine({{"id", "l3"}, {"title", "Gece Yayında"}, {"live_status", "is_live"}}) +
      ytLine({{"id", "l4"},
              {"title", "Gece Kaydı"},
              {"live_status", "was_live"},
              {"is_live", false}}) +
      ytLine({{"id", "l5"}, {"title", "Gece Sonu"}, {"live_status", "IS_LIVE"}}) +
      // Keyed by the track, shown with the title.
      ytLine({{"id", "t1"}, {"title", "Gece Yolu (Canlı Performans)"}, {"track", "Gece Yolu"}}) +
      ytLine({{"id", "t2"}, {"title", "Gece Yolu"}}) +
      // Same title, no artist, different channels: one item showing the first uploader.
      ytLine({{"id", "u1"}, {"title", "Mavi Gece"}, {"uploader", "Kanal Bir"}}) +
      ytLine({{"id", "u2"}, {"title", "Mavi Gece"}, {"uploader", "Kanal İki"}}) +
      // Output cut off by a kill: the last piece does not decode.
      R"({"title":"Gece Son","duration":200)";
  resultList list;
  collectHits(lines, "YouTube", query, list);
  const std::vector<musicItem> got = std::move(list).ranked();
  std::vector<std::string> seen;
  for (const auto& m : got)
    seen.push_back(m.URL.substr(m.URL.find('=') + 1) + " " + m.Key + " " + m.Artist);
  EXPECT_EQ(seen, (std::vector<std::string>{"l4 kaydi Kanal", "l5 sonu Kanal", "t1 yolu Kanal",
                                            "u1 mavi Kanal Bir"}));
  EXPECT_EQ(got[2].Title, "Gece Yolu (Canlı Performans)");
}

TEST(SearchLines, KeyFallsBackToTheName) {
  // The key "gece " (artist, empty name) minus the query is empty: the name, decorations kept,
  // becomes the key.
  const searchQuery query{"gece", "gece", false};
  resultList list;
  collectHits(ytLine({{"title", "Official Video"}, {"artist", "Gece"}}), "YouTube", query, list);
  const auto got = std::move(list).ranked();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Key, "official video");
  EXPECT_EQ(got[0].Score, 18);
}

TEST(SearchLines, ReaderTakesOutputCutAnywhere) {
  const searchQuery query{"gece", "gece", true};
  const std::string output =
      ytLine({{"id", "a"}, {"title", "Gece Bir"}}) + "not json\r\n" +
      ytLine({{"id", "b"}, {"title", "Gece İki"}, {"description", "x \\udc80"}}) + "\n\n" +
      ytLine({{"id", "c"}, {"title", "Gece Üç"}}).substr(0, 40) + "\n" +
      // The last line without a line feed counts as well.
      R"({"title":"Gece Dört","duration":200,"id":"d","url":"https://youtu.be/d"})";
  const auto urls = [](resultList list) {
    std::vector<std::string> out;
    for (const musicItem& m : std::move(list).ranked()) out.push_back(m.URL);
    return out;
  };
  const std::vector<std::string> whole = [&] {
    resultList list;
    collectHits(output, "YouTube", query, list);
    return urls(std::move(list));
  }();
  ASSERT_EQ(whole,
            (std::vector<std::string>{"https://www.youtube.com/watch?v=a",
                                      "https://www.youtube.com/watch?v=b", "https://youtu.be/d"}));
  entryDecoder decoder;
  for (std::size_t piece : {1, 2, 3, 7, 64, 1000, 4096}) {
    resultList list;
    hitReader reader(decoder, "YouTube", query, list);
    for (std::size_t at = 0; at < output.size(); at += piece)
      reader.feed(std::string_view(output).substr(at, piece));
    reader.finish();
    EXPECT_EQ(urls(std::move(list)), whole) << "pieces of " << piece;
  }
}

TEST(SearchLines, OverlongLinesAreSkippedWhole) {
  const searchQuery query{"gece", "gece", true};
  const std::string fits = ytLine({{"id", "f"}, {"title", "Gece Bir"}});
  const std::size_t limit = fits.size() - 1;  // without its line feed, it just fits
  const std::string tooLong = ytLine({{"id", "t"}, {"title", "Gece İki"}, {"pad", "."}});
  ASSERT_GT(tooLong.size() - 1, limit);
  const std::string output = tooLong + fits + tooLong + tooLong.substr(0, tooLong.size() - 1);
  entryDecoder decoder;
  for (const std::size_t piece : {std::size_t{1}, std::size_t{100}, output.size()}) {
    resultList list;
    hitReader reader(decoder, "YouTube", query, list, limit);
    for (std::size_t at = 0; at < output.size(); at += piece)
      reader.feed(std::string_view(output).substr(at, piece));
    reader.finish();
    const std::vector<musicItem> got = std::move(list).ranked();
    ASSERT_EQ(got.size(), 1u) << "pieces of " << piece;
    EXPECT_EQ(got[0].URL, "https://www.youtube.com/watch?v=f");
  }
}

}  // namespace
