// Boost 1.74's Asio needs <utility> ahead of it under C++20 with g++ 12.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <thread>

#include "app/http.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;

// Large enough for any form a front end sends; the start route applies its own, smaller limit.
constexpr std::uint64_t maxBody = 64ull << 20;

// Names are compared without regard to case, so a second "content-type" replaces the value of an
// earlier "Content-Type" in its place rather than adding a duplicate. A new name is appended.
void response::setHeader(std::string name, std::string value) {
  for (auto& [k, v] : headers)
    if (beast::iequals(k, name)) {
      v = std::move(value);
      return;
    }
  headers.emplace_back(std::move(name), std::move(value));
}

// Only the type and nosniff headers are set or overwritten; any other header set earlier stays.
// The message gets a trailing newline, so `error(404, "x")` sends "x\n".
void response::error(int code, std::string_view message) {
  status = code;
  setHeader("Content-Type", "text/plain; charset=utf-8");
  setHeader("X-Content-Type-Options", "nosniff");
  body.assign(message);
  body += '\n';
}

// Headers are left alone, so a type set before this call survives; without one, the session labels
// a non-empty body as UTF-8 text.
void response::text(std::string_view b) {
  status = 200;
  body.assign(b);
}

// Shared through a shared_ptr by the server object, the accept thread and each session thread, so
// it outlives the server while any of them run. `mu` guards `serving`, and `done` is signalled
// when the accept loop ends.
struct server::impl {
  asio::io_context io;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::condition_variable done;
  bool serving = false;
  tcp::acceptor acceptor{io};
  std::vector<route> routes;

  // An exact match on the path with the query already removed; with duplicate paths, the first
  // registered wins.
  const route* find(std::string_view path) const {
    for (const route& r : routes)
      if (r.path == path) return &r;
    return nullptr;
  }

  void dispatch(const request& req, response& res) const {
    if (const route* r = find(req.path)) {
      r->handle(req, res);
    } else {
      res.error(404, "404 page not found");
    }
  }

  // One connection, served on its own thread until the client closes it or asks to.
  void session(tcp::socket sock) const {
    beast::error_code ec;
    beast::flat_buffer buffer;
    for (;;) {
      // A parser handles a single message, so each request gets a new one. The buffer persists
      // across requests, so bytes already read for a following request are kept.
      bhttp::request_parser<bhttp::string_body> parser;
      // A body over the limit makes the read fail, which closes the connection without a response.
      parser.body_limit(maxBody);
      bhttp::read(sock, buffer, parser, ec);
      if (ec) break;
      const auto& in = parser.get();

      request req;
      req.method = std::string(in.method_string());
      const std::string_view target(in.target().data(), in.target().size());
      // Splits at the first '?': "/id/search?q=a?b" gives path "/id/search" and query "q=a?b".
      const std::size_t q = target.find('?');
      req.path = std::string(target.substr(0, q));
      if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
      req.contentType = std::string(in[bhttp::field::content_type]);
      req.body = in.body();
      req.socket = static_cast<plat::socketHandle>(sock.native_handle());

      response res;
      dispatch(req, res);

      bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), in.version()};
      bool typed = false;
      for (const auto& [k, v] : res.headers) {
        out.set(k, v);
        typed = typed || beast::iequals(k, "Content-Type");
      }
      // A text body without a declared type is announced as UTF-8 text.
      if (!typed && !res.body.empty()) out.set(bhttp::field::content_type, "text/plain; charset=utf-8");
      out.body() = std::move(res.body);
      // The connection stays open only if the client's request allows it.
      out.keep_alive(in.keep_alive());
      out.prepare_payload();
      // For HEAD, only the header goes out, but its Content-Length is set to the size of the body
      // that was prepared.
      if (in.method() == bhttp::verb::head) {
        bhttp::response_serializer<bhttp::string_body> sr{out};
        bhttp::write_header(sock, sr, ec);
      } else {
        bhttp::write(sock, out, ec);
      }
      if (ec || !out.keep_alive()) break;
    }
    // Shutting down the send side first lets the client read to end of stream. Errors here are
    // collected and ignored.
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }
};

server::server() : impl_(std::make_shared<impl>()) {}

// A server that never listened has nothing to stop.
server::~server() {
  if (!impl_->acceptor.is_open()) return;
  // Wake the accept loop with a connection of our own; it sees the flag and lets go. Sessions
  // still running keep the shared state alive until their clients leave.
  impl_->stopping = true;
  beast::error_code ec;
  const tcp::endpoint ep = impl_->acceptor.local_endpoint(ec);
  std::unique_lock lock(impl_->mu);
  // The lock is released around the connect so the accept loop can take `mu` to clear `serving`.
  // The wait ends after at most five seconds either way.
  if (!ec && impl_->serving) {
    lock.unlock();
    asio::io_context io;
    tcp::socket wake{io};
    wake.connect(ep, ec);
    lock.lock();
    impl_->done.wait_for(lock, std::chrono::seconds(5), [&] { return !impl_->serving; });
  }
}

error server::listen() {
  beast::error_code ec;
  // Loopback only; port 0 lets the system choose a free port, which `address` then reports.
  const tcp::endpoint ep{asio::ip::make_address_v4("127.0.0.1"), 0};
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return error::of(ec.message());
  return error::none();
}

std::string server::address() const {
  beast::error_code ec;
  const tcp::endpoint ep = impl_->acceptor.local_endpoint(ec);
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

// Session threads read the table without a lock, so it is set before serving starts.
void server::setRoutes(std::vector<route> routes) { impl_->routes = std::move(routes); }

void server::serveInBackground() {
  {
    // Set before the thread exists, so a destructor running right after this call already sees a
    // running loop to wake.
    std::lock_guard lock(impl_->mu);
    impl_->serving = true;
  }
  std::thread([self = impl_] {
    for (;;) {
      beast::error_code ec;
      tcp::socket sock{self->io};
      self->acceptor.accept(sock, ec);
      // Checked after each accept returns, so the destructor's wake connection is closed without a
      // session.
      if (self->stopping) break;
      if (ec) {
        // Out of descriptors or a similar passing condition: try again shortly.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      // Each connection gets its own detached thread holding a copy of the shared state.
      std::thread([self, s = std::move(sock)]() mutable { self->session(std::move(s)); }).detach();
    }
    beast::error_code ec;
    // Closing the acceptor and then clearing `serving` under the lock releases the destructor's
    // wait.
    self->acceptor.close(ec);
    std::lock_guard lock(self->mu);
    self->serving = false;
    self->done.notify_all();
  }).detach();
}

}  // namespace http
