// The search route through HTTP against the scenario-driven yt-dlp stand-in, and the hits that
// its output lines make.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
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
