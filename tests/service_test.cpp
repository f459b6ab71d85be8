#include <gtest/gtest.h>

#include <future>
#include <regex>

#include "app/service.h"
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
  EXPECT_TRUE(std::regex_match(svc.baseURL, std::regex("http://127\\.0\\.0\\.1:[0-9]+/[0-9a-f]{48}")))
      << svc.baseURL;
  EXPECT_NE(makeInstanceId(), makeInstanceId());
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
      root() + "/", root() + "/status", svc.baseURL + "/", svc.baseURL + "/status/",
      svc.baseURL + "/nothing", other, other + "/status", svc.baseURL + "/STATUS",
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

TEST_F(serviceTest, RequestsRunConcurrently) {
  // A route that blocks must not hold up another request.
  std::vector<http::route> routes = routeTable(svc);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  routes.push_back({"/" + svc.instanceId + "/block",
                    [released](const http::request&, http::response& r) {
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
  const std::string path = "/" + svc.instanceId + "/status";
  const std::string one = "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string last = "GET " + path + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
  const std::string out = rawExchange(svc.baseURL, one + one + last);
  EXPECT_EQ(count(out, "HTTP/1.1 200 OK"), 3u) << out;
  EXPECT_EQ(count(out, "\"running\":false"), 3u);
}

TEST_F(serviceTest, HeadGetsHeadersOnly) {
  const std::string out = rawExchange(
      svc.baseURL, "HEAD /" + svc.instanceId + "/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << out;
  EXPECT_EQ(out.find("running"), std::string::npos);
  const std::string length = std::to_string(get(svc.baseURL + "/status").body.size());
  EXPECT_NE(out.find("Content-Length: " + length + "\r\n"), std::string::npos) << out;
}

}  // namespace
