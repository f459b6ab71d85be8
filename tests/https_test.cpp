// The HTTPS client: status, body, redirects, trust and failures, against a local HTTPS server
// with its own certificate authority. Under Wine the server is the native fixture beside the test
// program.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/https.h"
#include "support/https-server.h"
#include "support/support.h"

namespace {

using namespace testing_support;

// Sink that records every status call with its announced length and appends all body bytes, never
// asking to stop.
struct collector : plat::httpsSink {
  std::vector<int> codes;
  std::vector<std::int64_t> lengths;
  std::string body;
  bool status(int code, std::int64_t length) override {
    codes.push_back(code);
    lengths.push_back(length);
    return true;
  }
  bool data(const char* bytes, std::size_t len) override {
    body.append(bytes, len);
    return true;
  }
};

TEST(HttpsGet, ReportsTheFinalStatusAndStreamsTheBody) {
  NEEDS_HTTPS_SERVER();
  httpsServer srv;
  struct testCase {
    int status;
    std::string body;
  };
  // 204, 206 and 404 are reported just like 200: one status call, the body as sent and no error,
  // so judging the code is left to the caller.
  const testCase cases[] = {{200, "hello"}, {200, ""}, {204, ""}, {206, "part"}, {404, "not here"}};
  for (const auto& c : cases) {
    srv.route("/x", {c.status, c.body, {}, {}, false});
    collector sink;
    const error e = plat::httpsGet(srv.url("/x"), sink, {.caFile = srv.caFile()});
    EXPECT_FALSE(e) << c.status << ": " << e.text;
    EXPECT_EQ(sink.codes, std::vector<int>{c.status});
    EXPECT_EQ(sink.body, c.body) << c.status;
  }
}

TEST(HttpsGet, FollowsAtMostTenRedirects) {
  NEEDS_HTTPS_SERVER();
  httpsServer srv;
  const std::string ten = srv.redirectChain("/ten", 10, {200, "arrived", {}, {}, false});
  const std::string eleven = srv.redirectChain("/eleven", 11, {200, "arrived", {}, {}, false});

  collector ok;
  // A chain of ten redirects is followed to the 200 answer; the sink sees only the final status,
  // never the redirect ones.
  EXPECT_FALSE(plat::httpsGet(srv.url(ten), ok, {.caFile = srv.caFile()}));
  EXPECT_EQ(ok.codes, std::vector<int>{200});
  EXPECT_EQ(ok.body, "arrived");

  collector tooMany;
  const error e = plat::httpsGet(srv.url(eleven), tooMany, {.caFile = srv.caFile()});
  // One hop more fails with this text, no body reaches the sink, and /eleven/0 receives no
  // request.
  EXPECT_EQ(e.text, "GET " + srv.url(eleven) + ": stopped after 10 redirects");
  EXPECT_EQ(srv.hits("/eleven/0"), 0);
  EXPECT_TRUE(tooMany.body.empty());
}

TEST(HttpsGet, RefusesServersItCannotTrust) {
  NEEDS_HTTPS_SERVER();
  httpsServer loopback;
  httpsServer otherHost(httpsServer::cert::forOtherHost);
  loopback.route("/x", {200, "secret", {}, {}, false});
  otherHost.route("/x", {200, "secret", {}, {}, false});
  struct testCase {
    const char* name;
    std::string url;
    std::string ca;
  };
  // Three ways to fail trust: an authority that does not cover the server, no extra authority at
  // all, and a certificate made for another host. Each must end in an error before any status or
  // body reaches the sink.
  const testCase cases[] = {
      {"unknown authority", loopback.url("/x"), loopback.otherCaFile()},
      {"system roots only", loopback.url("/x"), ""},
      {"certificate for another host", otherHost.url("/x"), otherHost.caFile()},
  };
  for (const auto& c : cases) {
    collector sink;
    const error e = plat::httpsGet(c.url, sink, {.caFile = c.ca});
    EXPECT_TRUE(e) << c.name;
    EXPECT_TRUE(sink.codes.empty()) << c.name;
    EXPECT_TRUE(sink.body.empty()) << c.name;
  }
  // No request reaches a server that is not trusted; but WinHTTP can check a test authority of
  // our own only once the answer is there, so on Windows the "unknown authority" case (and only
  // that one: the system's roots and the host name are checked by WinHTTP itself) was sent.
#ifdef _WIN32
  EXPECT_EQ(loopback.hits("/x"), 1);
#else
  EXPECT_EQ(loopback.hits("/x"), 0);
#endif
  EXPECT_EQ(otherHost.hits("/x"), 0);
}

TEST(HttpsGet, NeverLeavesHttps) {
  NEEDS_HTTPS_SERVER();
  httpsServer srv;
  const std::string plain = "http" + srv.url("").substr(5);  // same place, without TLS
  srv.route("/down", {302, "", {{"Location", plain + "/x"}}, {}, false});
  // Both a plain http URL and a redirect to one are refused with the same error, and /x is never
  // requested.
  for (const std::string& url : {plain + "/x", srv.url("/down")}) {
    collector sink;
    EXPECT_EQ(plat::httpsGet(url, sink, {.caFile = srv.caFile()}).text,
              "GET " + url + ": unsupported protocol scheme");
    EXPECT_TRUE(sink.codes.empty()) << url;
  }
  EXPECT_EQ(srv.hits("/x"), 0);
}

TEST(HttpsGet, ConnectionFailureIsAnError) {
  collector sink;
  // Port 1 on the loopback interface has nobody listening.
  const error e = plat::httpsGet("https://127.0.0.1:1/x", sink, {.caFile = ""});
  EXPECT_TRUE(e);
  // The error names the URL that failed.
  EXPECT_NE(e.text.find("https://127.0.0.1:1/x"), std::string::npos) << e.text;
}

TEST(HttpsGet, ASinkThatStopsIsNotAnError) {
  NEEDS_HTTPS_SERVER();
  httpsServer srv;
  srv.route("/x", {200, randomBody(1 << 20), {}, {}, false});
  // Takes the first chunk and returns false to end the transfer early; that ending is not an
  // error, and less than the 1 MiB body arrives.
  struct stopper : plat::httpsSink {
    std::size_t got = 0;
    bool status(int, std::int64_t) override { return true; }
    bool data(const char*, std::size_t len) override {
      got += len;
      return false;
    }
  } sink;
  const error e = plat::httpsGet(srv.url("/x"), sink, {.caFile = srv.caFile()});
  EXPECT_FALSE(e) << e.text;
  EXPECT_LT(sink.got, std::size_t{1} << 20);
}

TEST(HttpsRedirectTarget, ReadsTheLocationWithoutFollowingIt) {
  NEEDS_HTTPS_SERVER();
  httpsServer srv;
  srv.route("/latest", {302, "", {{"Location", "/releases/tag/2026.12.01"}}, {}, false});
  srv.route("/plain", {200, "no redirect", {}, {}, false});
  // Location is relative, so the result is resolved against the request URL; the target itself is
  // never requested.
  const auto r = plat::httpsRedirectTarget(srv.url("/latest"), {.caFile = srv.caFile()});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value, srv.url("/releases/tag/2026.12.01"));
  EXPECT_EQ(srv.hits("/releases/tag/2026.12.01"), 0);
  const auto plain = plat::httpsRedirectTarget(srv.url("/plain"), {.caFile = srv.caFile()});
  // An answer that is not a redirect is an error naming the status received.
  EXPECT_NE(plain.err.text.find("expected a redirect, got HTTP 200"), std::string::npos)
      << plain.err.text;
}

}  // namespace
