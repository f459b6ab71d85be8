// The HTTPS client and the verified download, against a local HTTPS server with its own
// certificate authority. Under Wine the server is the native fixture beside the test program.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <optional>
#include <random>

#include "platform/digest.h"
#include "platform/https.h"
#include "support/https-server.h"
#include "support/support.h"
#include "tools/fetch.h"

namespace {

using namespace testing_support;

std::string digestOf(const std::string& s) {
  plat::sha256 h;
  h.update(s.data(), s.size());
  return h.hex();
}

struct collector : plat::httpsSink {
  std::vector<int> codes;
  std::string body;
  bool status(int code) override {
    codes.push_back(code);
    return true;
  }
  bool data(const char* bytes, std::size_t len) override {
    body.append(bytes, len);
    return true;
  }
};

std::string randomBody(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

#ifndef _WIN32
unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

// Without the fixture (a Windows test program run by hand) there is no server to test against.
#define NEEDS_HTTPS_SERVER() \
  if (!httpsServer::available()) GTEST_SKIP() << "no HTTPS server: run through tests/wine-test.sh"

TEST(Sha256, KnownVector) {
  EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HttpsGet, ReportsTheFinalStatusAndStreamsTheBody) {
  NEEDS_HTTPS_SERVER();
  httpsServer srv;
  struct testCase {
    int status;
    std::string body;
  };
  const testCase cases[] = {{200, "hello"}, {200, ""}, {204, ""}, {206, "part"}, {404, "not here"}};
  for (const auto& c : cases) {
    srv.route("/x", {c.status, c.body, {}, {}, false});
    collector sink;
    const error e = plat::httpsGet(srv.url("/x"), sink, srv.caFile());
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
  EXPECT_FALSE(plat::httpsGet(srv.url(ten), ok, srv.caFile()));
  EXPECT_EQ(ok.codes, std::vector<int>{200});
  EXPECT_EQ(ok.body, "arrived");

  collector tooMany;
  const error e = plat::httpsGet(srv.url(eleven), tooMany, srv.caFile());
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
  const testCase cases[] = {
      {"unknown authority", loopback.url("/x"), loopback.otherCaFile()},
      {"system roots only", loopback.url("/x"), ""},
      {"certificate for another host", otherHost.url("/x"), otherHost.caFile()},
  };
  for (const auto& c : cases) {
    collector sink;
    const error e = plat::httpsGet(c.url, sink, c.ca);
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
  for (const std::string& url : {plain + "/x", srv.url("/down")}) {
    collector sink;
    EXPECT_EQ(plat::httpsGet(url, sink, srv.caFile()).text,
              "GET " + url + ": unsupported protocol scheme");
    EXPECT_TRUE(sink.codes.empty()) << url;
  }
  EXPECT_EQ(srv.hits("/x"), 0);
}

TEST(HttpsGet, ConnectionFailureIsAnError) {
  collector sink;
  // Port 1 on the loopback interface has nobody listening.
  const error e = plat::httpsGet("https://127.0.0.1:1/x", sink, "");
  EXPECT_TRUE(e);
  EXPECT_NE(e.text.find("https://127.0.0.1:1/x"), std::string::npos) << e.text;
}

TEST(HttpsGet, ASinkThatStopsIsNotAnError) {
  NEEDS_HTTPS_SERVER();
  httpsServer srv;
  srv.route("/x", {200, randomBody(1 << 20), {}, {}, false});
  struct stopper : plat::httpsSink {
    std::size_t got = 0;
    bool status(int) override { return true; }
    bool data(const char*, std::size_t len) override {
      got += len;
      return false;
    }
  } sink;
  const error e = plat::httpsGet(srv.url("/x"), sink, srv.caFile());
  EXPECT_FALSE(e) << e.text;
  EXPECT_LT(sink.got, std::size_t{1} << 20);
}

struct fetchTest : ::testing::Test {
  std::optional<httpsServer> server;
  tempFolder dir;
  std::string dest = dir / "yt-dlp";
  std::string tmp = dest + ".tmp";

  void SetUp() override {
    NEEDS_HTTPS_SERVER();
    server.emplace();
  }
  httpsServer& srv() { return *server; }
  error fetchFrom(const std::string& path, const std::string& digest, bool executable = false) {
    return fetch({srv().url(path), digest}, dest, executable, srv().caFile());
  }
};

TEST_F(fetchTest, PlacesAVerifiedFileOverAnOldOneAndTruncatesAnOldTemporary) {
  const std::string body = randomBody(3 << 20);  // larger than any single buffer on the way
  srv().route("/tool", {200, body, {}, {}, false});
  writeFile(dest, "old tool");
  writeFile(tmp, randomBody(5 << 20));

  const error e = fetchFrom("/tool", digestOf(body));
  ASSERT_FALSE(e) << e.text;
  EXPECT_EQ(readFile(dest), body);
  EXPECT_FALSE(fileExists(tmp));
#ifndef _WIN32
  EXPECT_EQ(modeOf(dest) & 0111, 0u);
#endif
}

TEST_F(fetchTest, DigestIsComparedWithoutRegardToCase) {
  srv().route("/tool", {200, "abc", {}, {}, false});
  ASSERT_FALSE(
      fetchFrom("/tool", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_EQ(readFile(dest), "abc");
}

#ifndef _WIN32
TEST_F(fetchTest, ExecutableFileIsRunnableTheMomentItAppears) {
  srv().route("/tool", {200, "#!/bin/sh\n", {}, {}, false});
  ASSERT_FALSE(fetchFrom("/tool", digestOf("#!/bin/sh\n"), true));
  EXPECT_EQ(modeOf(dest) & 0111, 0111u);
}
#endif

TEST_F(fetchTest, AnyStatusButOkWritesNothing) {
  writeFile(dest, "old tool");
  for (int status : {404, 204, 206, 500}) {
    srv().route("/tool", {status, "abc", {}, {}, false});
    const error e = fetchFrom("/tool", digestOf("abc"));
    EXPECT_EQ(e.text, "HTTP " + std::to_string(status));
    EXPECT_EQ(readFile(dest), "old tool");
    EXPECT_FALSE(fileExists(tmp)) << status;
  }
}

TEST_F(fetchTest, DigestMismatchLeavesNeitherFile) {
  srv().route("/tool", {200, "tampered", {}, {}, false});
  const error e = fetchFrom("/tool", digestOf("genuine"));
  EXPECT_TRUE(e);
  EXPECT_NE(e.text.find(digestOf("genuine")), std::string::npos) << e.text;
  EXPECT_FALSE(fileExists(dest));
  EXPECT_FALSE(fileExists(tmp));
}

TEST_F(fetchTest, BrokenTransferKeepsTheOldFileAndLeavesAPartialTemporary) {
  const std::string sent = randomBody(100000);
  httpsReply broken{200, sent, {}, std::size_t{250000}, false};
  srv().route("/tool", broken);
  writeFile(dest, "old tool");
  writeFile(tmp, randomBody(400000));  // left by an earlier attempt: truncated, not appended to

  const error e = fetchFrom("/tool", digestOf(sent));
  EXPECT_EQ(e.text,
            "GET " + srv().url("/tool") + ": connection closed after 100000 of 250000 bytes");
  EXPECT_EQ(readFile(dest), "old tool");
  ASSERT_TRUE(fileExists(tmp));
  EXPECT_EQ(readFile(tmp), sent);
}

TEST_F(fetchTest, FailedRequestOrUnwritableFolderReported) {
  srv().route("/tool", {200, "abc", {}, {}, false});
  // Untrusted server: nothing is written.
  error e = fetch({srv().url("/tool"), digestOf("abc")}, dest, false, srv().otherCaFile());
  EXPECT_TRUE(e);
  EXPECT_FALSE(fileExists(tmp));
  // A destination folder that does not exist: the temporary file cannot be made.
  const std::string nowhere = dir / "missing/yt-dlp";
  e = fetch({srv().url("/tool"), digestOf("abc")}, nowhere, false, srv().caFile());
  EXPECT_TRUE(e);
  EXPECT_NE(e.text.find(nowhere + ".tmp"), std::string::npos) << e.text;
}

}  // namespace
