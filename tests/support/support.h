#pragma once
// Shared helpers of the test suites: an HTTP client, temporary folders, environment overrides.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct httpAnswer {
  int status = 0;  // 0 when the connection failed or closed without an answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request on a fresh connection to "http://host:port/path?query".
httpAnswer request(const std::string& method, const std::string& url, const std::string& body = "",
                   const std::string& contentType = "application/x-www-form-urlencoded");
inline httpAnswer get(const std::string& url) { return request("GET", url); }
inline httpAnswer post(const std::string& url, const std::string& body = "") {
  return request("POST", url, body);
}

// Percent-encodes a form component.
std::string formEscape(const std::string& s);
// "k1=v1&k2=v2" from pairs, each side escaped.
std::string form(const std::vector<std::pair<std::string, std::string>>& kv);

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class tempFolder {
 public:
  tempFolder();
  ~tempFolder();
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for the lifetime of the object.
class scopedEnv {
 public:
  scopedEnv(std::string name, std::optional<std::string> value);
  ~scopedEnv();
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void writeFile(const std::string& path, const std::string& content, bool executable = false);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void makeDir(const std::string& path);
std::vector<std::string> listDir(const std::string& path);

// Path of a program built beside the tests (a fake) or of the program itself.
std::string fakePath(const std::string& name);
std::string programPath(const std::string& name);

// Puts the built fake `fake` into `dir` as the tool `name` ("yt-dlp" becomes "yt-dlp.exe" on
// Windows) and returns its path: a link where links are cheap, a copy on Windows, where making
// one needs privileges.
std::string placeTool(const std::string& fake, const std::string& dir, const std::string& name);

// Polls `pred` every 10 ms until it holds or `seconds` pass; returns its last value.
template <class Pred>
bool eventually(Pred pred, double seconds = 10);

}  // namespace testing_support

#include <chrono>
#include <thread>

template <class Pred>
bool testing_support::eventually(Pred pred, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

namespace testing_support {
// Sends raw bytes on one connection and returns everything the server sends back until it closes
// the connection (or `seconds` pass).
std::string rawExchange(const std::string& url, const std::string& bytes, double seconds = 5);

// One connection to the host and port of `url`, driven byte by byte, for tests of the protocol.
class rawClient {
 public:
  explicit rawClient(const std::string& url);
  ~rawClient();
  rawClient(rawClient&&) noexcept;
  rawClient& operator=(rawClient&&) noexcept;

  bool connected() const;
  // False when the bytes could not all be sent (the server closed or reset the connection).
  bool send(const std::string& bytes);
  // Reads until `marker` has arrived, the server closes the connection, or `seconds` pass;
  // returns everything read so far, earlier calls' leftovers included.
  std::string receiveUntil(const std::string& marker, double seconds = 5);
  // Reads until the server closes the connection or `seconds` pass.
  std::string receiveAll(double seconds = 5);
  // Whether the server has closed (or reset) the connection, after reading what it sent.
  bool closed() const { return closed_; }
  void close();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
  std::string got_;
  bool closed_ = false;
};
}  // namespace testing_support
