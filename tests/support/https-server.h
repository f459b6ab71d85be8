#pragma once
// A small HTTPS server on 127.0.0.1 for the download tests. Its certificate authority is made
// fresh for every server, so no test depends on the machine's trusted roots.
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/support.h"

namespace testing_support {

struct httpsReply {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // The Content-Length announced; when larger than the body, the connection is closed after the
  // body, so the client sees a transfer broken off midway. 204 answers announce none.
  std::optional<std::size_t> contentLength;
  // Send the headers and the first half of the body, then wait until release() is called.
  bool hold = false;
};

#ifndef _WIN32

class httpsServer {
 public:
  // Which certificate the server shows: one for 127.0.0.1, or one for another host name.
  enum class cert { forLoopback, forOtherHost };
  explicit httpsServer(cert shown = cert::forLoopback);
  ~httpsServer();
  httpsServer(const httpsServer&) = delete;
  httpsServer& operator=(const httpsServer&) = delete;

  static bool available() { return true; }

  void route(const std::string& path, httpsReply reply);
  // "<prefix>/N" redirects to "<prefix>/N-1" for N = hops..1, and "<prefix>/0" gives `last`.
  // Returns the path of the chain's start.
  std::string redirectChain(const std::string& prefix, int hops, const httpsReply& last);
  // Answers every request through `lookup` instead of the routes, which it then replaces.
  void answerWith(std::function<httpsReply(const std::string& path)> lookup);

  std::string url(const std::string& path) const;
  // The authority that signed the server's certificate, as a PEM file.
  const std::string& caFile() const { return caFile_; }
  // An authority that signed nothing this server shows.
  const std::string& otherCaFile() const { return otherCaFile_; }

  int hits(const std::string& path);
  // Lets every held answer, present and future, send the rest of its body.
  void release();
  // Whether an answer is being held right now.
  bool holding();

  struct impl;

 private:
  void serve(int fd);
  httpsReply replyFor(const std::string& path);

  tempFolder dir_;
  std::string caFile_;
  std::string otherCaFile_;
  std::unique_ptr<impl> impl_;
  int port_ = 0;
  int listenFd_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  bool stopping_ = false;
  int held_ = 0;
  std::map<std::string, httpsReply> routes_;
  std::function<httpsReply(const std::string&)> lookup_;
  std::map<std::string, int> hits_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
};

#else

// The same server for the Windows tests under Wine, which cannot make one: a native fixture
// program (tests/helpers/https-fixture.cpp) runs two of them, one per certificate, and the test
// wrapper names its folder in ZELVORINE_TEST_HTTPS. Routes and hits pass through files there.
class httpsServer {
 public:
  enum class cert { forLoopback, forOtherHost };
  explicit httpsServer(cert shown = cert::forLoopback);
  httpsServer(const httpsServer&) = delete;
  httpsServer& operator=(const httpsServer&) = delete;

  // Whether the fixture runs: the Windows program alone cannot serve HTTPS.
  static bool available();

  void route(const std::string& path, httpsReply reply);
  std::string redirectChain(const std::string& prefix, int hops, const httpsReply& last);

  std::string url(const std::string& path) const;
  const std::string& caFile() const { return caFile_; }
  const std::string& otherCaFile() const { return otherCaFile_; }
  int hits(const std::string& path);

 private:
  std::string routesFile_, hitsFile_;
  std::string caFile_, otherCaFile_;
  int port_ = 0;
  std::map<std::string, httpsReply> routes_;
};

#endif

}  // namespace testing_support

// Without the fixture (a Windows test program run by hand) there is no server to test against.
#define NEEDS_HTTPS_SERVER() \
  if (!httpsServer::available()) GTEST_SKIP() << "no HTTPS server: run through tests/wine-test.sh"
