// The verified download, against a local HTTPS server with its own certificate authority. Under
// Wine the server is the native fixture beside the test program.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/digest.h"
#include "support/https-server.h"
#include "support/support.h"
#include "tools/fetch.h"

namespace {

using namespace testing_support;

#ifndef _WIN32
// Permission bits of path (the rwx bits plus setuid, setgid and sticky), or 0 when stat fails, so
// a missing file reads as not executable.
unsigned modeOf(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}
#endif

// Each test gets a fresh temporary folder; dest is the file fetch installs, and tmp is dest plus
// ".tmp", the path the tests expect to be gone after every outcome, success or failure.
struct fetchTest : ::testing::Test {
  std::optional<httpsServer> server;
  tempFolder dir;
  std::string dest = dir / "yt-dlp";
  std::string tmp = dest + ".tmp";

  void SetUp() override {
    NEEDS_HTTPS_SERVER();
    // The server is made only here, after the guard, so the optional stays empty until SetUp runs.
    server.emplace();
  }
  httpsServer& srv() { return *server; }
  // Fetches path from the fixture's server into dest, trusting only that server's own authority
  // file; digest is what the downloaded body must match.
  error fetchFrom(const std::string& path, const std::string& digest, bool executable = false) {
    fetchOptions o;
    o.executable = executable;
    o.https.caFile = srv().caFile();
    return fetch({srv().url(path), digest}, dest, o);
  }
};

TEST_F(fetchTest, PlacesAVerifiedFileOverAnOldOneAndTruncatesAnOldTemporary) {
  const std::string body = randomBody(3 << 20);  // larger than any single buffer on the way
  srv().route("/tool", {200, body, {}, {}, false});
  writeFile(dest, "old tool");
  // The leftover temporary (5 MiB) is longer than the 3 MiB body, so if fetch appended to it or
  // only overwrote its start, dest would not equal body.
  writeFile(tmp, randomBody(5 << 20));

  const error e = fetchFrom("/tool", digestOf(body));
  ASSERT_FALSE(e) << e.text;
  EXPECT_EQ(readFile(dest), body);
  EXPECT_FALSE(fileExists(tmp));
#ifndef _WIN32
  // Without executable set in the options, no execute bit is set for anyone.
  EXPECT_EQ(modeOf(dest) & 0111, 0u);
#endif
}

TEST_F(fetchTest, DigestIsComparedWithoutRegardToCase) {
  srv().route("/tool", {200, "abc", {}, {}, false});
  // The digest is given in upper-case hex, yet the fetch must succeed and write "abc".
  ASSERT_FALSE(
      fetchFrom("/tool", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"));
  EXPECT_EQ(readFile(dest), "abc");
}

#ifndef _WIN32
TEST_F(fetchTest, ExecutableFileIsRunnableTheMomentItAppears) {
  srv().route("/tool", {200, "#!/bin/sh\n", {}, {}, false});
  ASSERT_FALSE(fetchFrom("/tool", digestOf("#!/bin/sh\n"), true));
  // All three execute bits (owner, group, other) are expected once fetch returns.
  EXPECT_EQ(modeOf(dest) & 0111, 0111u);
}
#endif

TEST_F(fetchTest, AnyStatusButOkWritesNothing) {
  writeFile(dest, "old tool");
  // 204 and 206 are success codes too, yet only 200 is accepted; each of these statuses must leave
  // the old dest as it was and no temporary.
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
  // The error text carries the expected digest; dest never existed in this test, so nothing at all
  // may be left.
  EXPECT_NE(e.text.find(digestOf("genuine")), std::string::npos) << e.text;
  EXPECT_FALSE(fileExists(dest));
  EXPECT_FALSE(fileExists(tmp));
}

TEST_F(fetchTest, BrokenTransferKeepsTheOldFileAndLeavesNoTemporary) {
  const std::string sent = randomBody(100000);
  // The reply announces 250000 bytes but closes after sending 100000, giving a short transfer
  // under status 200.
  httpsReply broken{200, sent, {}, std::size_t{250000}, false};
  srv().route("/tool", broken);
  writeFile(dest, "old tool");
  writeFile(tmp, randomBody(400000));  // left by an earlier attempt: truncated, not appended to

  const error e = fetchFrom("/tool", digestOf(sent));
  EXPECT_EQ(e.text,
            "GET " + srv().url("/tool") + ": connection closed after 100000 of 250000 bytes");
  EXPECT_EQ(readFile(dest), "old tool");
  EXPECT_FALSE(fileExists(tmp));  // half a file is of no use to anyone
}

TEST_F(fetchTest, FailedRequestOrUnwritableFolderReported) {
  srv().route("/tool", {200, "abc", {}, {}, false});
  // Untrusted server: nothing is written.
  error e = fetch({srv().url("/tool"), digestOf("abc")}, dest,
                  {.https = {.caFile = srv().otherCaFile()}});
  // The server's certificate does not chain to otherCaFile, so the request fails and no temporary
  // is created.
  EXPECT_TRUE(e);
  EXPECT_FALSE(fileExists(tmp));
  // A destination folder that does not exist: the temporary file cannot be made.
  const std::string nowhere = dir / "missing/yt-dlp";
  e = fetch({srv().url("/tool"), digestOf("abc")}, nowhere, {.https = {.caFile = srv().caFile()}});
  EXPECT_TRUE(e);
  EXPECT_NE(e.text.find(nowhere + ".tmp"), std::string::npos) << e.text;
}

TEST_F(fetchTest, LargeTransfersReportTheirProgressInTenths) {
  // 5,000,000 bytes. Progress comes in whole tenths, so at most nine lines (10% to 90%) are
  // allowed; each must be higher than the last, and each must give a total of 5 MB.
  const std::string body = randomBody(5'000'000);
  srv().route("/tool", {200, body, {}, {}, false});
  std::vector<std::string> lines;
  fetchOptions o;
  o.https.caFile = srv().caFile();
  o.label = "FFmpeg indiriliyor...";
  o.progress = [&lines](const std::string& line) { lines.push_back(line); };
  ASSERT_FALSE(fetch({srv().url("/tool"), digestOf(body)}, dest, o));
  ASSERT_FALSE(lines.empty());
  EXPECT_LE(lines.size(), 9u);
  int last = 0;
  for (const std::string& line : lines) {
    int percent = 0, got = 0, all = 0;
    ASSERT_EQ(
        std::sscanf(line.c_str(), "FFmpeg indiriliyor... %%%d (%d/%d MB)", &percent, &got, &all), 3)
        << line;
    EXPECT_GT(percent, last) << line;
    EXPECT_EQ(percent % 10, 0) << line;
    EXPECT_EQ(all, 5) << line;
    last = percent;
  }
  // A small file says nothing: it is there before anyone would wonder.
  lines.clear();
  srv().route("/small", {200, "abc", {}, {}, false});
  o.progress = [&lines](const std::string& line) { lines.push_back(line); };
  ASSERT_FALSE(fetch({srv().url("/small"), digestOf("abc")}, dest, o));
  EXPECT_TRUE(lines.empty());
}

// A file is put in place only when every write, the sync and the close succeeded; whichever of
// them fails, nothing of the transfer stays.
TEST_F(fetchTest, AFailedFileOperationPutsNothingInPlace) {
  // Fails only the file operation whose name equals op, with the text "injected <name>", and lets
  // every other one through.
  struct failOne : fileOps {
    std::string op;
    error before(const char* name, const std::string&) override {
      return op == name ? error::of(std::string("injected ") + name) : error::none();
    }
  };
  const std::string body = randomBody(200000);
  srv().route("/tool", {200, body, {}, {}, false});
  // Each operation is failed in turn. executable is set so that makeExecutable is on the path too.
  // Each failure must surface as its own error, keep the old dest and leave no temporary.
  for (const char* op : {"create", "write", "sync", "close", "makeExecutable", "rename"}) {
    writeFile(dest, "old tool");
    failOne files;
    files.op = op;
    fetchOptions o;
    o.executable = true;
    o.https.caFile = srv().caFile();
    o.files = &files;
    const error e = fetch({srv().url("/tool"), digestOf(body)}, dest, o);
    EXPECT_EQ(e.text, std::string("injected ") + op);
    EXPECT_EQ(readFile(dest), "old tool") << op;
    EXPECT_FALSE(fileExists(tmp)) << op;
  }
}

#ifndef _WIN32
TEST_F(fetchTest, StallAndStopEndTheTransferAndLeaveNothing) {
  // The last reply field makes the server send part of the body and then hold the connection
  // silent.
  srv().route("/tool", {200, randomBody(200000), {}, {}, true});  // half, then silence
  fetchOptions o;
  o.https.caFile = srv().caFile();
  // With a one-second stall limit the fetch gives up on the silent connection, and the error names
  // the limit in seconds.
  o.https.stallSeconds = 1;
  error e = fetch({srv().url("/tool"), std::string(64, '0')}, dest, o);
  EXPECT_NE(e.text.find("1 saniyedir neredeyse hiç veri taşımıyor"), std::string::npos) << e.text;
  EXPECT_FALSE(fileExists(tmp));

  std::atomic<bool> stop{false};
  o.https.stallSeconds = 60;
  // The stall limit is raised to 60 s, so only the stop callback can end this second fetch; the 30
  // s bound below shows it did.
  o.https.stopped = [&stop] { return stop.load(); };
  std::thread stopper([&] {
    // stop is raised only once the server is holding the connection, so fetch is already waiting
    // in the middle of the body.
    eventually([&] { return srv().holding(); });
    stop = true;
  });
  const auto started = std::chrono::steady_clock::now();
  e = fetch({srv().url("/tool"), std::string(64, '0')}, dest, o);
  stopper.join();
  EXPECT_EQ(e.text, "Durduruldu");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_FALSE(fileExists(tmp));
  // Lets the held connection go.
  srv().release();
}
#endif

}  // namespace
