// Boost 1.74's Asio needs <utility> first under C++20 with g++ 12.
#include <utility>

#include "support/file-server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <sstream>
#include <thread>

namespace testing_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Shared by the server object, the accept thread and every session thread; each of them holds a
// shared_ptr to it.
struct fileServer::impl {
  std::string root;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  // Counts the GET requests that were answered with a file; HEAD requests and errors are not
  // counted.
  std::atomic<int> gets{0};
  unsigned short port = 0;
};

namespace {

std::string contentType(const std::string& name) {
  const auto ends = [&](const char* ext) {
    const std::string e(ext);
    return name.size() >= e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  // A direct link's format id is its media subtype: this one stands for a site's 30-second
  // preview, whose format id ends in "_preview".
  if (ends("_preview.wav")) return "audio/wav_preview";
  // "_preview.wav" is checked first, because those names also end in ".wav".
  if (ends(".wav")) return "audio/wav";
  if (ends(".mp3")) return "audio/mpeg";
  if (ends(".ogg")) return "audio/ogg";
  return "application/octet-stream";
}

// "bytes=FIRST-" or "bytes=FIRST-LAST" within a body of `size` bytes.
bool parseRange(const std::string& value, std::size_t size, std::size_t& first, std::size_t& last) {
  if (value.rfind("bytes=", 0) != 0) return false;
  const std::string range = value.substr(6);
  const std::size_t dash = range.find('-');
  // Suffix ranges such as "bytes=-500" (dash at 0) and lists of ranges are refused, so the whole
  // file is served instead.
  if (dash == std::string::npos || dash == 0 || range.find(',') != std::string::npos) return false;
  try {
    first = std::stoull(range.substr(0, dash));
    // An open end runs to the last byte: with 10 bytes, "bytes=4-" gives 4 to 9.
    last = dash + 1 < range.size() ? std::stoull(range.substr(dash + 1)) : size - 1;
  } catch (...) {
    return false;
  }
  // An end past the body is clamped: "bytes=4-99" on 10 bytes also gives 4 to 9.
  if (last >= size) last = size - 1;
  // A start at or beyond the end, or a start after the end, is refused, and the full body is
  // served with status 200.
  return first < size && first <= last;
}

// Handles one request per connection, answers with keep-alive off, then shuts down the sending
// side.
void serve(const std::shared_ptr<fileServer::impl>& self, tcp::socket sock) {
  beast::error_code ec;
  beast::flat_buffer buffer;
  bhttp::request<bhttp::string_body> req;
  bhttp::read(sock, buffer, req, ec);
  if (ec) return;
  bhttp::response<bhttp::string_body> res{bhttp::status::ok, req.version()};
  res.keep_alive(false);
  std::string name(req.target());
  name =
      name.substr(1, name.find('?') == std::string::npos ? std::string::npos : name.find('?') - 1);
  std::ifstream in;
  // Only plain names inside root are opened; a name with "/" or ".." leaves the stream closed,
  // which gives a 404.
  if (name.find('/') == std::string::npos && name.find("..") == std::string::npos)
    in.open(self->root + "/" + name, std::ios::binary);
  if (!in || (req.method() != bhttp::verb::get && req.method() != bhttp::verb::head)) {
    // A missing file gives 404 whatever the method; an existing file asked for with another method
    // gives 405.
    res.result(in ? bhttp::status::method_not_allowed : bhttp::status::not_found);
    res.set(bhttp::field::content_type, "text/plain");
    res.body() = "no\n";
  } else {
    std::stringstream ss;
    ss << in.rdbuf();
    std::string body = ss.str();
    res.set(bhttp::field::content_type, contentType(name));
    res.set(bhttp::field::accept_ranges, "bytes");
    std::size_t first = 0, last = 0;
    // An empty body, or a Range header that does not parse, is answered with the whole body and
    // status 200.
    if (!body.empty() &&
        parseRange(std::string(req[bhttp::field::range]), body.size(), first, last)) {
      res.result(bhttp::status::partial_content);
      res.set(bhttp::field::content_range, "bytes " + std::to_string(first) + "-" +
                                               std::to_string(last) + "/" +
                                               std::to_string(body.size()));
      body = body.substr(first, last - first + 1);
    }
    res.body() = std::move(body);
    if (req.method() == bhttp::verb::get) ++self->gets;
  }
  res.prepare_payload();
  // For HEAD only the header is written, and its Content-Length is the size of the body it would
  // have sent.
  if (req.method() == bhttp::verb::head) {
    bhttp::response_serializer<bhttp::string_body> sr{res};
    bhttp::write_header(sock, sr, ec);
  } else {
    bhttp::write(sock, res, ec);
  }
  sock.shutdown(tcp::socket::shutdown_send, ec);
}

}  // namespace

fileServer::fileServer(std::string root) : impl_(std::make_shared<impl>()) {
  impl_->root = std::move(root);
  beast::error_code ec;
  // Port 0 lets the system pick a free port, which is read back into port; setup errors are not
  // checked.
  const tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), 0};
  impl_->acceptor.open(ep.protocol(), ec);
  impl_->acceptor.bind(ep, ec);
  impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  impl_->port = impl_->acceptor.local_endpoint(ec).port();
  impl_->acceptThread = std::thread([self = impl_] {
    for (;;) {
      beast::error_code err;
      tcp::socket sock{self->io};
      self->acceptor.accept(sock, err);
      // stopping is checked only after accept returns, so the destructor's wake-up connection is
      // what ends the loop.
      if (self->stopping) return;
      if (err) continue;
      // Sessions hold the server's state, so one still running outlives the server object.
      std::thread(serve, self, std::move(sock)).detach();
    }
  });
}

fileServer::~fileServer() {
  // Must be set before the wake-up connect, or the loop would accept that connection and wait
  // again.
  impl_->stopping = true;
  // Wake the accept loop with a connection of our own.
  asio::io_context io;
  tcp::socket wake{io};
  beast::error_code ec;
  wake.connect({asio::ip::make_address("127.0.0.1"), impl_->port}, ec);
  // Waits only for the accept loop; detached sessions may still be running after this returns.
  impl_->acceptThread.join();
}

// Builds the URL a test fetches: the loopback address, the chosen port and a file name inside
// root.
std::string fileServer::url(const std::string& name) const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/" + name;
}

int fileServer::gets() const { return impl_->gets; }

}  // namespace testing_support
