#pragma once
// An HTTPS server for the Windows suite when it runs under Wine. Wine starts Linux programs as
// well as Windows ones, so the server is Python's, on the Linux side, with a throwaway
// certificate made by openssl; what it serves are the files put into it. On real Windows, or
// without /usr/bin/python3 and /usr/bin/openssl, ok() is false and the tests that need it skip.
#include <string>

namespace testing_support {

class wineHttpsServer {
 public:
  wineHttpsServer();
  ~wineHttpsServer();
  wineHttpsServer(const wineHttpsServer&) = delete;
  wineHttpsServer& operator=(const wineHttpsServer&) = delete;

  // Whether the server runs; otherwise why() says what was missing.
  bool ok() const { return port_ != 0; }
  const std::string& why() const { return why_; }

  // Serves `bytes` at "/" + name from now on.
  void put(const std::string& name, const std::string& bytes);
  // "https://localhost:PORT/" + name: Wine checks a certificate's DNS names, not its IP ones.
  std::string url(const std::string& name) const;
  // The certificate the server shows, which is its own authority.
  const std::string& caFile() const { return caFile_; }

 private:
  std::string dir_;      // the server's folder as Windows sees it
  std::string unixDir_;  // the same folder as Linux sees it
  std::string caFile_;
  std::string why_;
  int port_ = 0;
};

}  // namespace testing_support
