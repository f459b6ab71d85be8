#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "base/scope.h"
#include "app/embedded.h"
#include "app/page.h"
#include "app/service.h"
#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/socket.h"
#include "support/support.h"

namespace {

using namespace testing_support;

struct serviceTest : ::testing::Test {
  tempFolder empty;
  scopedEnv path{"PATH", empty.path()};
  scopedEnv xdg{"XDG_DATA_HOME", empty.path()};
  service svc;
  void SetUp() override { ASSERT_FALSE(svc.open()); }
  std::string root() const { return svc.baseURL.substr(0, svc.baseURL.rfind('/')); }
};

TEST_F(serviceTest, BaseUrlAndIdentifier) {
  EXPECT_TRUE(
      std::regex_match(svc.baseURL, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{48}")))
      << svc.baseURL;
  const auto a = makeInstanceId(), b = makeInstanceId();
  ASSERT_FALSE(a.err);
  EXPECT_TRUE(std::regex_match(a.value, std::regex("[0-9a-f]{48}"))) << a.value;
  EXPECT_NE(a.value, b.value);
}

TEST(InstanceId, AFailingRandomSourceGivesNoIdentifier) {
  // A source that fails after filling part of the buffer, or without touching it: either way no
  // identifier comes out, so no service can start with a guessable address.
  const randomSource failing[] = {
      [](void*, std::size_t) { return false; },
      [](void* buf, std::size_t len) {
        std::memset(buf, 0x5a, len / 2);
        return false;
      },
  };
  for (randomSource source : failing) {
    const auto id = makeInstanceId(source);
    EXPECT_TRUE(id.err);
    EXPECT_EQ(id.err.text, noRandomSource);
    EXPECT_EQ(id.value, "");
  }
}

TEST_F(serviceTest, StatusRightAfterStart) {
  const auto a = get(svc.baseURL + "/status");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "{\"log\":null,\"running\":false,\"tools\":false,\"tracks\":null}\n");
  EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
  // Any method is answered.
  EXPECT_EQ(post(svc.baseURL + "/status").body, a.body);
}

TEST_F(serviceTest, UnknownPathsAreNotFound) {
  const std::string other = root() + "/" + std::string(48, 'a');
  const std::string cases[] = {
      root() + "/",
      root() + "/status",
      svc.baseURL + "/",
      svc.baseURL + "/status/",
      svc.baseURL + "/nothing",
      other,
      other + "/status",
      svc.baseURL + "/STATUS",
      svc.baseURL + "//status",
  };
  for (const auto& url : cases) {
    for (const char* method : {"GET", "POST"}) {
      const auto a = request(method, url);
      EXPECT_EQ(a.status, 404) << method << " " << url;
      EXPECT_EQ(a.body, "404 page not found\n") << url;
      EXPECT_EQ(a.header("content-type"), "text/plain; charset=utf-8");
      EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
    }
  }
}

TEST_F(serviceTest, PageAtTheIdentifierRoot) {
  for (const char* method : {"GET", "POST", "PUT"}) {
    const auto a = request(method, svc.baseURL);
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(a.body.find("<html"), std::string::npos);
  }
  // A query string does not change the path.
  EXPECT_EQ(get(svc.baseURL + "?x=1").status, 200);
}

// The page names the system it is served on; the Windows texts stay exactly as written.
TEST_F(serviceTest, PageSpeaksOfItsSystem) {
  const std::string page = get(svc.baseURL).body;
#ifdef _WIN32
  EXPECT_EQ(page, embedded::browserPage);
#else
  EXPECT_NE(page.find("ses arşivleme • Linux</small>"), std::string::npos);
  EXPECT_NE(page.find("placeholder=\"" + plat::env("HOME").value_or("") + "/Müzik\""),
            std::string::npos);
  EXPECT_NE(page.find("Program dosyasıyla aynı klasöre ya da "), std::string::npos);
  for (const char* windows : {"Windows x64", "D:\\Muzik", "EXE ile"})
    EXPECT_EQ(page.find(windows), std::string::npos) << windows;
#endif
}

TEST(browserPage, WordingPerSystem) {
  const std::string page(embedded::browserPage);
  EXPECT_EQ(browserPageFor(page, true, "/home/a", "/t"), page);
  const std::string other =
      browserPageFor(page, false, "/home/a<b>\"&", "/home/a/.local/share/Z M");
  // Each Windows text was there to replace.
  for (const char* windows : {"Windows x64", "D:\\Muzik", "EXE ile"}) {
    EXPECT_NE(page.find(windows), std::string::npos) << windows;
    EXPECT_EQ(other.find(windows), std::string::npos) << windows;
  }
  // What the user's environment puts in is text, never markup.
  EXPECT_NE(other.find("placeholder=\"/home/a&lt;b&gt;&quot;&amp;/Müzik\""), std::string::npos);
  EXPECT_NE(other.find("ya da /home/a/.local/share/Z M klasörüne koyun veya PATH&#39;e ekleyin"),
            std::string::npos);
  // Unknown places get a generic example and no tools folder.
  const std::string bare = browserPageFor(page, false, "", "");
  EXPECT_NE(bare.find("placeholder=\"/home/kullanıcı/Müzik\""), std::string::npos);
  EXPECT_NE(bare.find("Program dosyasıyla aynı klasöre koyun"), std::string::npos);
}

TEST_F(serviceTest, RequestsRunConcurrently) {
  // A route that blocks must not hold up another request.
  std::vector<http::route> routes = routeTable(svc);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  routes.push_back(
      {"/" + svc.instanceId + "/block", [released](const http::request&, http::response& r) {
         released.wait();
         r.text("done");
       }});
  svc.server.setRoutes(routes);
  auto blocked = std::async(std::launch::async, [&] { return post(svc.baseURL + "/block"); });
  EXPECT_EQ(get(svc.baseURL + "/status").status, 200);
  EXPECT_EQ(blocked.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(blocked.get().body, "done");
}

}  // namespace

namespace {

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1)) ++n;
  return n;
}

TEST_F(serviceTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  const std::string status = "/" + svc.instanceId + "/status";
  const std::string one = "GET " + status + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET " + status + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string out = rawExchange(svc.baseURL, one + one + last);
  EXPECT_EQ(count(out, "HTTP/1.1 200 OK"), 3u) << out;
  EXPECT_EQ(count(out, "\"running\":false"), 3u);
}

TEST_F(serviceTest, AbsoluteFormTargetsAreAnsweredLikeTheirPaths) {
  const std::string hostPort = svc.server.address();
  const std::string id = svc.instanceId;
  struct testCase {
    std::string target;
    std::string status;
  };
  const testCase cases[] = {
      {"http://" + hostPort + "/" + id + "/status", "HTTP/1.1 200 OK"},
      {"HTTP://" + hostPort + "/" + id + "/status?x=1", "HTTP/1.1 200 OK"},
      {"http://localhost/" + id + "/status", "HTTP/1.1 200 OK"},  // the host we are
      {"http://" + hostPort + "/" + id, "HTTP/1.1 200 OK"},
      {"http://" + hostPort + "/" + id + "/", "HTTP/1.1 404 Not Found"},
      {"http://" + hostPort, "HTTP/1.1 404 Not Found"},
      {"http://" + hostPort + "?" + id, "HTTP/1.1 404 Not Found"},
      {"http://" + hostPort + "/status", "HTTP/1.1 404 Not Found"},
  };
  const std::string status = get(svc.baseURL + "/status").body;
  for (const auto& c : cases) {
    const std::string out = rawExchange(
        svc.baseURL, "GET " + c.target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(out.substr(0, out.find("\r\n")), c.status) << c.target;
    if (c.target.ends_with(id + "/status")) {
      EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), status);
    }
  }
  // A route that acts on POST acts the same.
  const std::string stop = rawExchange(
      svc.baseURL, "POST http://" + hostPort + "/" + id +
                       "/search HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\nConnection: "
                       "close\r\n\r\n");
  EXPECT_EQ(stop.substr(0, stop.find("\r\n")), "HTTP/1.1 400 Bad Request") << stop;
}

TEST_F(serviceTest, ALargeBodyOfAnotherMethodGetsTheRoutesMethodAnswer) {
  // Over the 1 MiB a POST may carry: read and dropped, then answered as with a small body.
  const std::string body((1 << 20) + 1, 'x');
  struct testCase {
    std::string method, route;
    bool chunked;
    std::string status, answer;
  };
  const testCase cases[] = {
      {"GET", "/search", false, "HTTP/1.1 405 Method Not Allowed", "POST\n"},
      {"PUT", "/search", true, "HTTP/1.1 405 Method Not Allowed", "POST\n"},
      {"GET", "/stop", false, "HTTP/1.1 200 OK", ""},
      {"DELETE", "/start", true, "HTTP/1.1 200 OK", ""},
      {"GET", "/exit", false, "HTTP/1.1 200 OK", ""},
      {"POST", "/search", false, "HTTP/1.1 413 Payload Too Large", "İstek çok büyük\n"},
  };
  for (const auto& c : cases) {
    std::string req = c.method + " /" + svc.instanceId + c.route +
                      " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n";
    if (c.chunked) {
      char size[32];
      std::snprintf(size, sizeof size, "%zx", body.size());
      req += "Transfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body +
             "\r\n0\r\n\r\n";
    } else {
      req += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    rawClient client(svc.baseURL);
    client.send(req);
    const std::string answer = client.receiveAll(10);
    EXPECT_EQ(answer.substr(0, answer.find("\r\n")), c.status) << c.method << " " << c.route;
    EXPECT_EQ(answer.substr(answer.find("\r\n\r\n") + 4), c.answer) << c.method << " " << c.route;
  }
  EXPECT_NE(get(svc.baseURL + "/status").body.find("\"running\":false"), std::string::npos);
}

TEST_F(serviceTest, HeadGetsHeadersOnly) {
  const std::string out =
      rawExchange(svc.baseURL, "HEAD /" + svc.instanceId +
                                   "/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
  EXPECT_EQ(out.find("running"), std::string::npos);
  const std::string length = std::to_string(get(svc.baseURL + "/status").body.size());
  EXPECT_NE(out.find("Content-Length: " + length + "\r\n"), std::string::npos) << out;
}

}  // namespace

// ---- the server's protection of itself
// ------------------------------------------------------------

namespace {

using namespace std::chrono_literals;

// What a route saw of its request.
struct seen {
  std::mutex mu;
  std::vector<std::string> bodies;
  std::vector<bool> dropped;
};

// A bare server with shrunk limits and routes of the test's own.
struct limitsTest : ::testing::Test {
  http::serverLimits limits{.connections = 3,
                            .head = 8 << 10,
                            .body = 64 << 10,
                            .firstByte = 300ms,
                            .restOfHead = 300ms,
                            .wholeBody = 300ms};
  seen got;
  std::unique_ptr<http::server> srv;
  std::string url;  // "http://127.0.0.1:PORT"

  void serve(std::vector<http::route> extra = {}, std::string scope = "") {
    std::vector<http::route> routes = {
        {"/echo",
         [this](const http::request& q, http::response& r) {
           std::lock_guard lock(got.mu);
           got.bodies.push_back(q.body);
           got.dropped.push_back(q.bodyDropped);
           r.text(q.body);
         }},
        {"/small",
         [this](const http::request& q, http::response& r) {
           std::lock_guard lock(got.mu);
           got.bodies.push_back(q.body);
           got.dropped.push_back(q.bodyDropped);
           r.text("small");
         },
         10},
    };
    for (auto& r : extra) routes.push_back(std::move(r));
    srv = std::make_unique<http::server>(limits);
    ASSERT_FALSE(srv->listen());
    srv->setRoutes(std::move(routes), std::move(scope));
    ASSERT_FALSE(srv->serveInBackground());
    url = "http://" + srv->address();
  }
};

std::string rawPost(const std::string& target, const std::string& body,
                    const std::string& extra = "") {
  return "POST " + target +
         " HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra +
         "\r\n" + body;
}

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

std::string bodyOf(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

TEST_F(limitsTest, BodiesOverTheLimitAreRefusedOrDroppedNeverKept) {
  // Bodies of 64 KiB and more must arrive whole: under Wine on a busy machine that can take
  // longer than the fixture's 300 ms.
  limits.wholeBody = 5s;
  serve();
  const std::string over(limits.body + 1, 'x');
  struct testCase {
    const char* name;
    std::string request;
    std::string status;
  };
  std::string chunked = "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (int i = 0; i < 70; ++i) chunked += "400\r\n" + std::string(0x400, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  const testCase cases[] = {
      {"announced too large", rawPost("/echo", over), "HTTP/1.1 413 Payload Too Large"},
      {"chunked beyond the limit", chunked, "HTTP/1.1 413 Payload Too Large"},
      {"unknown path", rawPost("/nowhere", over), "HTTP/1.1 404 Not Found"},
  };
  for (const auto& c : cases) {
    rawClient client(url);
    client.send(c.request);
    const std::string answer = client.receiveAll(5);
    EXPECT_EQ(statusLine(answer), c.status) << c.name;
    EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.name;
    EXPECT_TRUE(client.closed()) << c.name;
  }
  EXPECT_EQ(bodyOf(rawExchange(url, rawPost("/echo", over))), "İstek çok büyük\n");

  // Another method's body is never kept, whatever its size: the route answers without it.
  std::string get = rawPost("/echo", over, "Connection: close\r\n");
  get.replace(0, 4, "GET");
  EXPECT_EQ(statusLine(rawExchange(url, get)), "HTTP/1.1 200 OK");
  {
    std::lock_guard lock(got.mu);
    ASSERT_EQ(got.bodies.size(), 1u);
    EXPECT_EQ(got.bodies[0], "");
    EXPECT_TRUE(got.dropped[0]);
    got.bodies.clear();
    got.dropped.clear();
  }

  // At the limit the body arrives whole; over a route's own smaller limit it is read and dropped,
  // and the connection goes on.
  const std::string atLimit(limits.body, 'a');
  const std::string answers =
      rawExchange(url, rawPost("/echo", atLimit) + rawPost("/small", "0123456789") +
                           rawPost("/small", "0123456789X", "Connection: close\r\n"));
  EXPECT_EQ(statusLine(answers), "HTTP/1.1 200 OK");
  std::lock_guard lock(got.mu);
  ASSERT_EQ(got.bodies.size(), 3u) << answers.substr(0, 200);
  EXPECT_EQ(got.bodies[0], atLimit);
  EXPECT_EQ(got.bodies[1], "0123456789");
  EXPECT_EQ(got.bodies[2], "");
  EXPECT_EQ(got.dropped, (std::vector<bool>{false, false, true}));
}

TEST_F(limitsTest, AnUnknownPathIsAnsweredWithoutWaitingForItsBody) {
  serve();
  rawClient client(url);
  // The body is announced but never sent: a server that buffered it first would wait for it.
  client.send("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 67108864\r\n\r\n");
  const std::string answer = client.receiveUntil("404 page not found\n", 5);
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(bodyOf(answer), "404 page not found\n");
}

TEST_F(limitsTest, MalformedRequestsAreAnsweredThenClosed) {
  serve();
  struct testCase {
    const char* name;
    std::string bytes;
    std::string status;
    std::string body;
  };
  const testCase cases[] = {
      {"no request line", "\x01\x02\x03\r\n\r\n", "HTTP/1.1 400 Bad Request", "Geçersiz istek\n"},
      {"unknown version", "GET /echo HTTP/7.1\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Geçersiz istek\n"},
      {"field without colon", "GET /echo HTTP/1.1\r\nHost x\r\n\r\n", "HTTP/1.1 400 Bad Request",
       "Geçersiz istek\n"},
      {"bad length", "POST /echo HTTP/1.1\r\nContent-Length: 1x\r\n\r\n",
       "HTTP/1.1 400 Bad Request", "Geçersiz istek\n"},
      {"two lengths", "POST /echo HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "HTTP/1.1 400 Bad Request", "Geçersiz istek\n"},
      {"bad chunk", "POST /echo HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       "HTTP/1.1 400 Bad Request", "Geçersiz istek\n"},
      {"oversized head",
       "GET /echo HTTP/1.1\r\nX-Pad: " + std::string(limits.head, 'p') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large", "İstek başlığı çok büyük\n"},
  };
  for (const auto& c : cases) {
    rawClient client(url);
    client.send(c.bytes);
    const std::string answer = client.receiveAll(5);
    EXPECT_EQ(statusLine(answer), c.status) << c.name;
    EXPECT_EQ(bodyOf(answer), c.body) << c.name;
    EXPECT_NE(answer.find("Content-Type: text/plain; charset=utf-8\r\n"), std::string::npos)
        << c.name;
    EXPECT_TRUE(client.closed()) << c.name;
  }
  EXPECT_EQ(get(url + "/echo").status, 200);
}

TEST_F(limitsTest, AFailingHandlerEndsOnlyItsOwnConnection) {
  serve({{"/throw", [](const http::request& q, http::response& r) {
            r.text("half");
            if (q.query == "alloc") throw std::bad_alloc();
            throw std::runtime_error("broken");
          }}});
  rawClient other(url);
  other.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(statusLine(other.receiveUntil("\r\n\r\n")), "HTTP/1.1 200 OK");
  for (const char* query : {"", "?alloc"}) {
    rawClient client(url);
    client.send("GET /throw" + std::string(query) + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = client.receiveAll(5);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 500 Internal Server Error") << query;
    EXPECT_EQ(bodyOf(answer), "Beklenmeyen bir hata oluştu\n") << query;
    EXPECT_TRUE(client.closed()) << query;
  }
  // The kept-alive connection of another client goes on.
  other.send("GET /echo HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(std::string(other.receiveAll(5)).rfind("HTTP/1.1 200 OK", 0), 0u);
}

TEST_F(limitsTest, ConnectionsOverTheLimitAreRefusedWith503) {
  limits.firstByte = 60s;  // the idle clients stay until they leave
  serve();
  std::vector<rawClient> idle;
  for (std::size_t i = 0; i < limits.connections; ++i) idle.emplace_back(url);
  // Each has a session once the server answers on it.
  for (auto& c : idle) {
    c.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(statusLine(c.receiveUntil("\r\n\r\n")), "HTTP/1.1 200 OK");
  }
  rawClient refused(url);
  const std::string answer = refused.receiveAll(5);
  EXPECT_EQ(statusLine(answer), "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(bodyOf(answer), "Sunucu meşgul; biraz sonra yeniden deneyin\n");
  EXPECT_TRUE(refused.closed());
  EXPECT_EQ(get(url + "/echo").status, 503);

  idle.pop_back();  // one leaves: its place is free at once
  EXPECT_TRUE(eventually([&] { return get(url + "/echo").status == 200; }, 2));
}

// ---- strangers cannot hold the server hostage

// Whether the server has closed the client's connection within `seconds`, reading what it sent.
bool closedSoon(rawClient& c, double seconds = 3) {
  c.receiveAll(seconds);
  return c.closed();
}

TEST_F(limitsTest, ANewcomerTakesThePlaceOfTheOldestStranger) {
  limits.firstByte = 60s;
  limits.restOfHead = 60s;
  serve({{"/id/echo", [](const http::request&, http::response& r) { r.text("known"); }}}, "/id");
  // Three strangers: one that asked for a path outside the scope and is being let go, one that
  // sends nothing, one with half a request.
  rawClient outside(url), silent(url), halfHead(url);
  outside.send("GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(statusLine(outside.receiveUntil("\r\n\r\n")), "HTTP/1.1 404 Not Found");
  halfHead.send("GET /id/ec");
  std::this_thread::sleep_for(100ms);  // the server has read the half head

  // Each newcomer with a request of the service's own is served at once; the stranger that
  // gives way is the one that has shown least: outside first, then silent, then half a head.
  std::vector<rawClient> known;
  for (rawClient* gone : {&outside, &silent, &halfHead}) {
    rawClient& c = known.emplace_back(url);
    c.send("GET /id/echo HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = c.receiveUntil("known", 3);
    EXPECT_EQ(statusLine(answer), "HTTP/1.1 200 OK");
    EXPECT_EQ(bodyOf(answer), "known");
    EXPECT_TRUE(closedSoon(*gone, 1));
  }
  // Now every place is held by a known client: they keep their places, and a stranger is
  // refused.
  rawClient refused(url);
  EXPECT_EQ(statusLine(refused.receiveAll(3)), "HTTP/1.1 503 Service Unavailable");
  for (rawClient& c : known) {
    c.send("GET /id/echo HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string both = c.receiveAll(0.5);
    EXPECT_NE(both.find("known", both.find("known") + 5), std::string::npos) << both;
    EXPECT_FALSE(c.closed());
  }
}

TEST_F(limitsTest, AnAnswerOutsideTheScopeEndsItsConnection) {
  limits.firstByte = 60s;  // a kept connection stays while it is watched
  serve({{"/id/echo", [](const http::request&, http::response& r) { r.text("known"); }}}, "/id");
  struct testCase {
    const char* name;
    std::string target;
    bool staysOpen;
  };
  const testCase cases[] = {
      {"root", "/", false},
      {"another identifier", "/idx/echo", false},
      {"a route outside the scope", "/echo", false},
      {"the scope itself", "/id", true},
      {"a path under the scope", "/id/nothing", true},
      {"a route under the scope", "/id/echo", true},
  };
  for (const auto& c : cases) {
    rawClient client(url);
    // Pipelined: only the first is answered when it is outside the scope.
    const std::string one = "GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n";
    std::string many;
    for (int i = 0; i < 50; ++i) many += one;
    client.send(many);
    const std::string answer = client.receiveAll(c.staysOpen ? 0.5 : 3);
    EXPECT_EQ(client.closed(), !c.staysOpen) << c.name;
    std::size_t answers = 0;
    for (std::size_t at = answer.find("HTTP/1.1 "); at != std::string::npos;
         at = answer.find("HTTP/1.1 ", at + 1))
      ++answers;
    EXPECT_EQ(answers, c.staysOpen ? 50u : 1u) << c.name;
    if (!c.staysOpen) {
      EXPECT_NE(answer.find("Connection: close\r\n"), std::string::npos) << c.name;
    }
  }
}

TEST_F(limitsTest, AnAnswerNobodyReadsIsGivenUpAfterItsTime) {
  limits.answer = 500ms;
  const std::string big(32 << 20, 'b');
  serve({{"/big", [&big](const http::request&, http::response& r) { r.text(big); }}});
  rawClient reader(url);
  reader.send("GET /big HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(1500ms);  // never reading meanwhile
  const std::string answer = reader.receiveAll(3);
  EXPECT_TRUE(reader.closed());
  EXPECT_LT(answer.size(), big.size());
  // Its place is free again.
  EXPECT_EQ(get(url + "/echo").status, 200);
}

TEST_F(limitsTest, TimeOutsApplyOnlyWhileARequestIsAwaited) {
  serve({{"/slow", [](const http::request&, http::response& r) {
            // Longer than every time-out together: a running handler is never cut short.
            std::this_thread::sleep_for(1200ms);
            r.text("done");
          }}});
  struct testCase {
    const char* name;
    std::string bytes;
    std::string answer;  // what arrives before the server closes
  };
  const testCase cases[] = {
      {"nothing sent", "", ""},
      {"half a head", "GET /echo HTT", ""},
      {"half a body", "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc", ""},
      {"kept alive after an answer", "GET /small HTTP/1.1\r\nHost: x\r\n\r\n", "small"},
  };
  for (const auto& c : cases) {
    rawClient client(url);
    if (!c.bytes.empty()) client.send(c.bytes);
    const std::string answer = client.receiveAll(3);
    EXPECT_TRUE(client.closed()) << c.name;
    EXPECT_EQ(bodyOf(answer), c.answer) << c.name;
  }
  // A client that sends its head slowly, but within the time, is served.
  rawClient slowHead(url);
  slowHead.send("GET /echo HTTP/1.1\r\n");
  std::this_thread::sleep_for(100ms);
  slowHead.send("Host: x\r\n\r\n");
  EXPECT_EQ(statusLine(slowHead.receiveUntil("\r\n\r\n")), "HTTP/1.1 200 OK");
  const auto a = get(url + "/slow");
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "done");
}

TEST_F(limitsTest, ExpectContinueIsAnsweredBeforeTheBodyIsSent) {
  serve();
  rawClient client(url);
  client.send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
  EXPECT_EQ(client.receiveUntil("\r\n\r\n", 5), "HTTP/1.1 100 Continue\r\n\r\n");
  client.send("hello");
  const std::string answer = client.receiveUntil("hello", 5);
  EXPECT_EQ(answer.substr(0, answer.find("\r\n", 25)),
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK");
  EXPECT_EQ(bodyOf(answer.substr(25)), "hello");

  // A request that will be refused gets its final answer at once, and no invitation to send.
  for (const std::string& refused :
       {std::string("POST /nowhere HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: "
                    "100-continue\r\n\r\n"),
        "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(limits.body + 1) +
            "\r\nExpect: 100-continue\r\n\r\n"}) {
    const std::string a = rawExchange(url, refused);
    EXPECT_TRUE(a.rfind("HTTP/1.1 404", 0) == 0 || a.rfind("HTTP/1.1 413", 0) == 0) << a;
    EXPECT_EQ(a.find("100 Continue"), std::string::npos);
  }
}

TEST_F(limitsTest, StoppingEndsEveryConnectionAndWaitsForItsThread) {
  limits.firstByte = 60s;
  std::atomic<bool> handlerSawItsClientLeave{false}, handlerEnded{false};
  std::atomic<bool> inHandler{false};
  serve({{"/watch", [&](const http::request& q, http::response&) {
            inHandler = true;
            handlerSawItsClientLeave = eventually([&] { return plat::peerClosed(q.socket); }, 2);
            handlerEnded = true;
          }}});
  rawClient idle(url), watching(url);
  idle.send("GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  idle.receiveUntil("\r\n\r\n");
  watching.send("GET /watch HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(eventually([&] { return inHandler.load(); }));

  const auto before = std::chrono::steady_clock::now();
  srv.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(handlerEnded);  // joined, not left running
#ifndef _WIN32
  // A handler that watches its client (a search) sees it leave and can end early; Winsock
  // reports no such thing for a socket shut down on our side.
  EXPECT_TRUE(handlerSawItsClientLeave);
#endif
  idle.receiveAll(2);
  EXPECT_TRUE(idle.closed());
  EXPECT_EQ(get(url + "/echo").status, 0);
}

}  // namespace

// ---- lifetimes ----------------------------------------------------------------------------------

namespace {

using namespace std::chrono_literals;

// A service whose tools folder holds the fake yt-dlp and an FFmpeg file.
struct withTools {
  tempFolder data, empty, tmp;
  const std::string toolDir = data / "ZELVORINE Music Archive";
  const std::string scenarioPath = tmp / "scenario.json";
  scopedEnv path{"PATH", empty.path()};
  scopedEnv xdg{"XDG_DATA_HOME", data.path()};
  scopedEnv localAppData{"LocalAppData", data.path()};
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", scenarioPath};

  withTools() {
    makeDir(toolDir);
    placeTool("fake-ytdlp", toolDir, "yt-dlp");
    writeFile(toolDir + "/ffmpeg" + std::string(paths::exeSuffix), "", true);
  }
};

TEST(ServiceLifetime, DestroyingTheServiceStopsItsBatchAndWaitsForTheWorker) {
  withTools tools;
  const std::string running = tools.tmp / "running", go = tools.tmp / "go";
  const nlohmann::json actions = {{{"touch", running}}, {{"waitFile", go}}};
  writeFile(tools.scenarioPath,
            nlohmann::json{{"rules", {{{"match", ""}, {"actions", actions}}}}}.dump());
  auto svc = std::make_unique<service>();
  ASSERT_FALSE(svc->open());
  const auto started =
      post(svc->baseURL + "/start", form({{"permit", "yes"},
                                          {"dir", tools.tmp / "out"},
                                          {"format", "mp3"},
                                          {"quality", "0"},
                                          {"urls", "http://a.test/1\nhttp://a.test/2"}}));
  ASSERT_EQ(started.body, "OK");
  // If the service waited for the tool instead of stopping it, this lets the tool end in time.
  scopeExit release([&] { writeFile(go, ""); });
  ASSERT_TRUE(eventually([&] { return fileExists(running); }));
  auto gone = std::async(std::launch::async, [&] { svc.reset(); });
  EXPECT_EQ(gone.wait_for(10s), std::future_status::ready);
}

TEST(ServiceLifetime, AProvisioningRunEndsBeforeItsServiceGoes) {
  withTools tools;
  // Each run outlives its request; the service must wait for it (the sanitizer builds see any
  // use of a service that is gone).
  for (int round = 0; round < 20; ++round) {
    service svc;
    ASSERT_FALSE(svc.open());
    EXPECT_EQ(post(svc.baseURL + "/setup").status, 200);
  }
}

}  // namespace
