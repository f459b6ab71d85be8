#pragma once
// The service's view of HTTP: a parsed request, the answer a handler builds, and the conventions
// every route follows (plain-text errors, form values). The server itself lives in server.cpp
// so that Beast and Asio are compiled once.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "platform/socket.h"

namespace http {

// The largest request body the service takes: far more than any form a front end sends.
inline constexpr std::size_t maxBody = 1 << 20;

struct request {
  std::string method;
  std::string path;   // the target up to "?", as sent
  std::string query;  // the target after "?", without it
  std::string contentType;
  std::string body;
  // The body was larger than its route keeps: it was read and dropped, and gives no fields.
  bool bodyDropped = false;
  plat::socketHandle socket = -1;  // the client's connection, to notice when it goes away

  // A named form value: URL-encoded body first, query string second, multipart body third; the
  // first of repeated keys counts; a missing key reads as "". A body longer than `bodyLimit`, or
  // one that was dropped, contributes nothing.
  std::string formValue(std::string_view key, std::size_t bodyLimit = maxBody) const;
};

struct response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  void setHeader(std::string name, std::string value);
  // Plain-text error answer: the message and one newline.
  void error(int code, std::string_view message);
  // A 200 answer with the given body, written as is.
  void text(std::string_view body);
};

// The path and query of a request target. A target in absolute form ("http://host:port/a?b"),
// which HTTP/1.1 servers must accept, names the same path as its origin form ("/a?b"); the host
// it names is ours whatever it says, as nothing else listens here.
void splitTarget(std::string_view target, std::string& path, std::string& query);

using handler = std::function<void(const request&, response&)>;

struct route {
  std::string path;
  handler handle;
  // Request bodies up to this size reach the handler; larger ones (up to the server's limit) are
  // read and dropped, and the request is marked `bodyDropped`.
  std::size_t keepBody = maxBody;
};

// What one connection may cost the service. The defaults are the program's; tests shrink them.
struct serverLimits {
  // Served at once. When all places are taken, a newcomer takes the place of the oldest
  // connection whose client has not yet shown that it knows the service's scope (see
  // server::setRoutes); only when every place is held by such a client is it refused with 503.
  std::size_t connections = 64;
  std::size_t head = 64 << 10;  // request line and header fields; more is answered with 431
  std::size_t body = maxBody;   // more is answered with 413 (POST; other methods' bodies are
                                // read and dropped whatever their size)
  // Time-outs of reading apply only while a request is awaited, never while a handler runs.
  std::chrono::milliseconds firstByte{60'000};   // of a request, on a new or kept-alive connection
  std::chrono::milliseconds restOfHead{10'000};  // from its first byte to the end of its head
  std::chrono::milliseconds wholeBody{30'000};   // from the end of its head
  // For writing one answer: a client that does not read it loses its connection.
  std::chrono::milliseconds answer{30'000};
};

// A loopback HTTP/1.1 server: one thread per connection, blocking I/O, keep-alive honoured.
// Unknown paths get "404 page not found". The server owns its threads: destroying it stops
// accepting, ends every connection and waits for their threads.
class server {
 public:
  explicit server(serverLimits limits = {});
  ~server();
  server(const server&) = delete;
  server& operator=(const server&) = delete;

  // Binds 127.0.0.1 on a port the system picks.
  error listen();
  // "127.0.0.1:PORT".
  std::string address() const;
  // The routes, and the scope of the service: a path prefix that only its own clients know (the
  // instance identifier). A connection that has sent a request under the scope is never made to
  // give way to another; an answer to a path outside it ends its connection. "" puts every
  // path in scope.
  void setRoutes(std::vector<route> routes, std::string scope = "");
  // Accepts connections on a background thread until the server is destroyed.
  error serveInBackground();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

// URL-decoding of one form component ("+" is a space); false on a bad %-escape.
bool unescape(std::string_view in, std::string& out);

// Pairs of a URL-encoded text, in order; pairs that do not decode are skipped.
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view text);

// Fields (without file name) of a multipart/form-data body with the given boundary.
std::vector<std::pair<std::string, std::string>> parseMultipart(std::string_view body,
                                                                std::string_view boundary);

}  // namespace http
