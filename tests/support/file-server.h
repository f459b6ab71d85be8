#pragma once
// A small HTTP server on 127.0.0.1 that serves the files of one folder, so that real download
// tools can be pointed at local media instead of the internet.
#include <memory>
#include <string>

namespace testing_support {

class fileServer {
 public:
  // Serves `root` on a port the system picks: GET and HEAD, single byte ranges, one thread per
  // connection, one request per connection.
  explicit fileServer(std::string root);
  ~fileServer();
  fileServer(const fileServer&) = delete;
  fileServer& operator=(const fileServer&) = delete;

  // "http://127.0.0.1:PORT/" + name.
  std::string url(const std::string& name) const;
  // GET requests answered so far.
  int gets() const;

  struct impl;

 private:
  std::shared_ptr<impl> impl_;
};

}  // namespace testing_support
