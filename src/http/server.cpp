// Boost 1.74's Asio needs <utility> ahead of it under C++20 with g++ 12.
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <exception>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "http/http.h"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;

namespace {

// Answers the server gives on its own. The 404 wording is the one every client of the service
// knows; the others can reach a user through a front end, so they are Turkish.
constexpr std::string_view notFound = "404 page not found";
constexpr std::string_view badRequest = "Geçersiz istek";
constexpr std::string_view bodyTooLarge = "İstek çok büyük";
constexpr std::string_view headTooLarge = "İstek başlığı çok büyük";
constexpr std::string_view handlerFailed = "Beklenmeyen bir hata oluştu";
constexpr std::string_view tooManyConnections = "Sunucu meşgul; biraz sonra yeniden deneyin";

// After an answer that ends a connection early, what the client still sends is read and dropped
// for this long, so that it gets to read the answer rather than a reset.
constexpr std::chrono::milliseconds lingerTime{2000};

// A request body that is kept up to `keep` bytes; beyond that it is only counted, so a client
// can make the service read a large body but never hold it.
struct cappedBody {
  struct value_type {
    std::string data;
    std::size_t keep = 0;
    bool dropped = false;
  };

  struct reader {
    value_type& v;

    template <bool isRequest, class Fields>
    reader(bhttp::header<isRequest, Fields>&, value_type& body) : v(body) {}

    void init(const boost::optional<std::uint64_t>& length, beast::error_code& ec) {
      ec = {};
      if (length && *length > v.keep) v.dropped = true;
      if (length && !v.dropped) v.data.reserve(static_cast<std::size_t>(*length));
    }

    template <class Buffers>
    std::size_t put(const Buffers& buffers, beast::error_code& ec) {
      ec = {};
      const std::size_t n = asio::buffer_size(buffers);
      if (!v.dropped && v.data.size() + n > v.keep) {
        v.dropped = true;
        std::string().swap(v.data);
      }
      if (!v.dropped)
        for (const auto b : beast::buffers_range_ref(buffers))
          v.data.append(static_cast<const char*>(b.data()), b.size());
      return n;
    }

    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// The socket as Beast reads a request from it and writes an answer to it (the socket is in
// non-blocking mode): every read or write gives up with `timed_out` once `deadline` has passed,
// and with `operation_aborted` once the server stops or the connection has had to make room for
// another. With `thenHead` non-zero, the first byte that arrives moves the deadline to that long
// after it (a request's first byte may be awaited long, the rest of its head not).
struct timedStream {
  tcp::socket& sock;
  const std::atomic<bool>& stopping;
  const std::atomic<bool>& dropped;
  steady::time_point deadline;
  std::chrono::milliseconds thenHead{0};
  std::atomic<bool>* begun = nullptr;  // set once a byte has been read

  // Waits are cut into slices so that a stopping server is noticed: Winsock, unlike POSIX,
  // does not wake a wait on a socket that another thread shuts down.
  static constexpr std::chrono::milliseconds slice{200};

  // Waits for the socket with `ready` (waitReadable or waitWritable); false with `ec` set when
  // the waiting is over.
  template <class Ready>
  bool await(Ready ready, beast::error_code& ec) const {
    for (;;) {
      if (stopping || dropped) {
        ec = asio::error::operation_aborted;
        return false;
      }
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - steady::now());
      if (left.count() <= 0) {
        ec = asio::error::timed_out;
        return false;
      }
      if (ready(static_cast<plat::socketHandle>(sock.native_handle()),
                std::min(left, std::chrono::milliseconds(slice))))
        return true;
    }
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers, beast::error_code& ec) {
    std::size_t n = 0;
    for (;;) {
      if (!await(plat::waitReadable, ec)) return 0;
      n = sock.read_some(buffers, ec);
      if (ec != asio::error::would_block) break;
    }
    if (n > 0 && begun) *begun = true;
    if (n > 0 && thenHead.count() > 0) {
      deadline = steady::now() + thenHead;
      thenHead = {};
    }
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers, beast::error_code& ec) {
    for (;;) {
      if (stopping || dropped) {
        ec = asio::error::operation_aborted;
        return 0;
      }
      const std::size_t n = sock.write_some(buffers, ec);
      if (ec != asio::error::would_block) return n;
      if (!await(plat::waitWritable, ec)) return 0;
    }
  }

  template <class Buffers>
  std::size_t read_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = read_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }

  template <class Buffers>
  std::size_t write_some(const Buffers& buffers) {
    beast::error_code ec;
    const std::size_t n = write_some(buffers, ec);
    if (ec) throw beast::system_error(ec);
    return n;
  }
};

// The status that answers a request that could not be read, or 0 when there is nobody to
// answer: the client left, went quiet or the connection failed.
int faultStatus(const beast::error_code& ec) {
  if (ec == bhttp::error::header_limit) return 431;
  if (ec == bhttp::error::body_limit) return 413;
  if (ec.category() != bhttp::make_error_code(bhttp::error::bad_method).category()) return 0;
  if (ec == bhttp::error::end_of_stream || ec == bhttp::error::partial_message) return 0;
  return 400;
}

std::string_view faultText(int status) {
  switch (status) {
    case 413: return bodyTooLarge;
    case 431: return headTooLarge;
    default: return badRequest;
  }
}

bhttp::response<bhttp::string_body> message(response& res, unsigned version, bool keepAlive) {
  bhttp::response<bhttp::string_body> out{static_cast<bhttp::status>(res.status), version};
  bool typed = false;
  for (const auto& [k, v] : res.headers) {
    out.set(k, v);
    typed = typed || beast::iequals(k, "Content-Type");
  }
  // A text body without a declared type is announced as UTF-8 text.
  if (!typed && !res.body.empty()) out.set(bhttp::field::content_type, "text/plain; charset=utf-8");
  out.body() = std::move(res.body);
  out.keep_alive(keepAlive);
  out.prepare_payload();
  return out;
}

// How far a connection's client has shown that it is one of the service's own.
enum class standing {
  fresh,    // no whole request yet
  outside,  // asked for a path outside the service's scope: answered, then closed
  known,    // sent a request under the scope: never made to give way
};

// One client connection, owned by the server, which keeps them in the order they came.
struct connection {
  explicit connection(tcp::socket s) : sock(std::move(s)) {}
  tcp::socket sock;
  std::thread thread;
  standing stand = standing::fresh;  // guarded by the server's lock
  std::atomic<bool> begun{false};    // bytes of a request have been read
  std::atomic<bool> dropped{false};  // made room for another: the session ends
  bool done = false;  // the session has ended and closed the socket; guarded by the server's lock
};

// Writes the answer within `time`; false when the client cannot be written to any more.
bool send(connection& c, const std::atomic<bool>& stopping, std::chrono::milliseconds time,
          response& res, unsigned version, bool keepAlive, bool headOnly) {
  auto out = message(res, version, keepAlive);
  timedStream to{c.sock, stopping, c.dropped, steady::now() + time};
  beast::error_code ec;
  if (headOnly) {
    bhttp::response_serializer<bhttp::string_body> sr{out};
    bhttp::write_header(to, sr, ec);
  } else {
    bhttp::write(to, out, ec);
  }
  return !ec;
}

// Ends a connection whose client may still be sending: our side is closed for writing, and what
// arrives meanwhile is dropped until the client closes too or the linger time is over.
void linger(connection& c, const std::atomic<bool>& stopping) {
  beast::error_code ec;
  c.sock.shutdown(tcp::socket::shutdown_send, ec);
  timedStream in{c.sock, stopping, c.dropped, steady::now() + lingerTime};
  char scratch[16384];
  while (!ec) in.read_some(asio::buffer(scratch), ec);
}

bool expectsContinue(const bhttp::request_header<>& h) {
  return h.version() >= 11 && beast::iequals(h[bhttp::field::expect], "100-continue");
}

}  // namespace

struct server::impl {
  explicit impl(serverLimits l) : limits(l) {}

  const serverLimits limits;
  asio::io_context io;
  // Made by listen(), not here: making it takes descriptors (the system's event queue), and a
  // process that has none to spare must hear that as a failed listen, not as an exception.
  std::optional<tcp::acceptor> acceptor;
  std::thread acceptThread;
  std::atomic<bool> stopping{false};
  std::atomic<bool> acceptEnded{false};

  std::mutex mu;  // guards the three below and each connection's standing
  std::shared_ptr<const std::vector<route>> routes = std::make_shared<std::vector<route>>();
  std::shared_ptr<const std::string> scope = std::make_shared<std::string>();
  std::list<connection> connections;

  std::pair<std::shared_ptr<const std::vector<route>>, std::shared_ptr<const std::string>>
  currentRoutes() {
    std::lock_guard lock(mu);
    return {routes, scope};
  }

  void acceptLoop() {
    while (!stopping) {
      beast::error_code ec;
      tcp::socket sock{io};
      acceptor->accept(sock, ec);
      if (stopping) break;
      if (ec) {
        // Out of descriptors or a similar passing condition: the client waits in the backlog.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      try {
        admit(std::move(sock));
      } catch (...) {
        // Out of memory for its bookkeeping: only this connection is lost.
      }
    }
    acceptEnded = true;
  }

  void admit(tcp::socket sock) {
    std::unique_lock lock(mu);
    reap();
    // Connections that made room for others end within a wait slice; until enough of them have,
    // newcomers wait in the backlog, so that the threads stay bounded whatever clients do.
    while (connections.size() >= 2 * limits.connections && !stopping) {
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
      reap();
    }
    const auto live = std::count_if(connections.begin(), connections.end(),
                                    [](const connection& c) { return !c.done && !c.dropped; });
    if (static_cast<std::size_t>(live) >= limits.connections) {
      connection* room = giveWay();
      if (!room) {
        lock.unlock();
        refuseBusy(sock);
        return;
      }
      beast::error_code ec;
      room->dropped = true;
      room->sock.shutdown(tcp::socket::shutdown_both, ec);
    }
    connection& c = connections.emplace_back(std::move(sock));
    try {
      c.thread = std::thread([this, &c] { serve(c); });
    } catch (...) {
      // The process is at its thread limit: this one connection is closed, the service goes on.
      connections.pop_back();
    }
  }

  // The connection that makes room for a newcomer, or none when every place is held by a client
  // of the service's own. Those that asked for a path outside the scope go first; then those
  // that wait for their client: silent ones before ones with half a request; the ones whose
  // bytes wait for us last, as they are most likely a request that has just arrived. Oldest
  // first within each kind. Call with `mu` held.
  connection* giveWay() {
    connection* best = nullptr;
    int bestRank = 4;
    for (connection& c : connections) {
      if (c.done || c.dropped || c.stand == standing::known) continue;
      int rank = 0;
      if (c.stand == standing::fresh) {
        beast::error_code ec;
        if (c.sock.available(ec) > 0) {
          rank = 3;
        } else {
          rank = c.begun ? 2 : 1;
        }
      }
      if (rank < bestRank) {
        best = &c;
        bestRank = rank;
      }
      if (rank == 0) break;
    }
    return best;
  }

  // Joins the sessions that have ended. Their threads have nothing left to do but return.
  void reap() {
    for (auto it = connections.begin(); it != connections.end();) {
      if (!it->done) {
        ++it;
        continue;
      }
      it->thread.join();
      it = connections.erase(it);
    }
  }

  // Answered from the accepting thread, which must not wait for the client: the answer fits in
  // the empty send buffer, and what has arrived of the request (a little of it at most) is read
  // and dropped, so that closing does not reset the connection before the client reads.
  static void refuseBusy(tcp::socket& sock) {
    static const std::string answer = [] {
      response res;
      res.error(503, tooManyConnections);
      std::ostringstream text;
      text << message(res, 11, false);
      return text.str();
    }();
    beast::error_code ec;
    sock.non_blocking(true, ec);
    char scratch[4096];
    for (int i = 0; i < 16 && !ec; ++i) sock.read_some(asio::buffer(scratch), ec);
    ec = {};
    asio::write(sock, asio::buffer(answer), ec);
    sock.shutdown(tcp::socket::shutdown_send, ec);
    sock.close(ec);
  }

  void serve(connection& c) {
    try {
      session(c);
    } catch (...) {
      // Whatever went wrong ends this connection only.
    }
    std::lock_guard lock(mu);
    beast::error_code ec;
    c.sock.shutdown(tcp::socket::shutdown_send, ec);
    c.sock.close(ec);
    c.done = true;
  }

  bool send(connection& c, response& res, unsigned version, bool keepAlive, bool headOnly) {
    return http::send(c, stopping, limits.answer, res, version, keepAlive, headOnly);
  }

  // Answers with an error and ends the connection.
  void refuse(connection& c, int status, std::string_view text, unsigned version) {
    response res;
    res.error(status, text);
    if (send(c, res, version, false, false)) linger(c, stopping);
  }

  // Records what the client's first request showed; false when the connection has already had
  // to make room for another.
  bool settle(connection& c, standing shown) {
    std::lock_guard lock(mu);
    if (c.dropped) return false;
    if (c.stand == standing::fresh) c.stand = shown;
    return true;
  }

  // Requests of one connection, one after the other, until the client closes it or asks to.
  void session(connection& c) {
    tcp::socket& sock = c.sock;
    beast::error_code ec;
    // Every read and write waits with a time limit of its own (timedStream).
    sock.non_blocking(true, ec);
    if (ec) return;
    beast::flat_buffer buffer;
    for (;;) {
      bhttp::request_parser<bhttp::empty_body> head;
      head.header_limit(static_cast<std::uint32_t>(limits.head));
      // Sizes are checked here once the route is known.
      head.body_limit(std::numeric_limits<std::uint64_t>::max());
      timedStream in{sock, stopping, c.dropped, steady::now()};
      in.begun = &c.begun;
      if (buffer.size() > 0) {
        in.deadline += limits.restOfHead;  // a pipelined request has begun already
      } else {
        in.deadline += limits.firstByte;
        in.thenHead = limits.restOfHead;
      }
      bhttp::read_header(in, buffer, head, ec);
      if (ec) {
        if (const int status = faultStatus(ec); status && settle(c, standing::outside))
          refuse(c, status, faultText(status), 11);
        return;
      }

      const auto& h = head.get();
      request req;
      req.method = std::string(h.method_string());
      splitTarget(std::string_view(h.target().data(), h.target().size()), req.path, req.query);
      req.contentType = std::string(h[bhttp::field::content_type]);
      req.socket = static_cast<plat::socketHandle>(sock.native_handle());
      const unsigned version = h.version();
      const bool keepAlive = h.keep_alive();
      const bool headOnly = h.method() == bhttp::verb::head;
      const bool hasBody = !head.is_done();

      // The route is looked up before any body is read: a body nobody takes is never buffered.
      const auto [table, scopePath] = currentRoutes();
      const bool inScope = req.path.starts_with(*scopePath) &&
                           (req.path.size() == scopePath->size() || scopePath->empty() ||
                            req.path[scopePath->size()] == '/');
      if (!settle(c, inScope ? standing::known : standing::outside)) return;
      const auto match = std::find_if(table->begin(), table->end(), [&](const route& candidate) {
        return candidate.path == req.path;
      });
      const route* r = match == table->end() ? nullptr : &*match;

      response res;
      bool failed = false;
      if (!r) {
        res.error(404, notFound);
      } else {
        if (hasBody) {
          // Only a POST is acted on with its body; any other method's body is read and dropped
          // whatever its size, so that it gets its route's answer as with a small body.
          const bool post = h.method() == bhttp::verb::post;
          if (post && head.content_length() && *head.content_length() > limits.body)
            return refuse(c, 413, bodyTooLarge, version);
          // The client waits for this before it sends the body (HTTP/1.1 clients such as .NET's
          // would otherwise wait a while and then send it anyway).
          if (expectsContinue(h)) {
            static constexpr std::string_view goOn = "HTTP/1.1 100 Continue\r\n\r\n";
            timedStream to{sock, stopping, c.dropped, steady::now() + limits.answer};
            asio::write(to, asio::buffer(goOn.data(), goOn.size()), ec);
            if (ec) return;
          }
          bhttp::request_parser<cappedBody> full{std::move(head)};
          if (post) full.body_limit(limits.body);
          full.get().body().keep = post ? r->keepBody : 0;
          in.deadline = steady::now() + limits.wholeBody;
          in.thenHead = {};
          bhttp::read(in, buffer, full, ec);
          if (ec) {
            if (const int status = faultStatus(ec)) refuse(c, status, faultText(status), version);
            return;
          }
          req.body = std::move(full.get().body().data);
          req.bodyDropped = full.get().body().dropped;
        }
        try {
          r->handle(req, res);
        } catch (...) {
          // Nothing has been written yet: the client learns of the fault, other connections and
          // the service go on.
          res = response{};
          res.error(500, handlerFailed);
          failed = true;
        }
      }

      // A connection ends after an answer outside the scope (its client has shown it is none of
      // ours), and after a 404 whose body was never read.
      const bool unread = !r && hasBody;
      const bool goOn = keepAlive && !failed && inScope && !unread;
      if (!send(c, res, version, goOn, headOnly)) return;
      if (goOn) continue;
      if (!inScope || unread) linger(c, stopping);
      return;
    }
  }

  void stop() {
    if (!acceptThread.joinable()) return;
    stopping = true;
    // Wake the accept loop with a connection of our own; it sees the flag and ends. Tried again
    // while the process has no descriptor to spare for it.
    beast::error_code ec;
    const tcp::endpoint ep = acceptor->local_endpoint(ec);
    for (bool woken = false; !acceptEnded;) {
      if (!woken) {
        asio::io_context wakeIo;
        tcp::socket wake{wakeIo};
        wake.connect(ep, ec);
        woken = !ec;
      }
      if (!acceptEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    acceptThread.join();
    acceptor->close(ec);
    {
      // Waiting clients see the end of the connection; a handler that watches its client
      // (a search) sees it leave and ends early.
      std::lock_guard lock(mu);
      for (connection& c : connections)
        if (!c.done) c.sock.shutdown(tcp::socket::shutdown_both, ec);
    }
    // Without the lock: a session takes it as it ends.
    for (connection& c : connections) c.thread.join();
    connections.clear();
  }
};

server::server(serverLimits limits) : impl_(std::make_unique<impl>(limits)) {}

server::~server() { impl_->stop(); }

error server::listen() {
  beast::error_code ec;
  const tcp::endpoint ep{asio::ip::make_address_v4("127.0.0.1"), 0};
  try {
    impl_->acceptor.emplace(impl_->io);
  } catch (const std::exception& e) {  // Boost's system_error, a std::runtime_error
    return error::of(e.what());
  }
  impl_->acceptor->open(ep.protocol(), ec);
  if (!ec) impl_->acceptor->bind(ep, ec);
  if (!ec) impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return error::of(ec.message());
  return error::none();
}

std::string server::address() const {
  if (!impl_->acceptor) return "";
  beast::error_code ec;
  const tcp::endpoint ep = impl_->acceptor->local_endpoint(ec);
  return ep.address().to_string() + ":" + std::to_string(ep.port());
}

void server::setRoutes(std::vector<route> routes, std::string scope) {
  auto table = std::make_shared<const std::vector<route>>(std::move(routes));
  auto prefix = std::make_shared<const std::string>(std::move(scope));
  std::lock_guard lock(impl_->mu);
  impl_->routes = std::move(table);
  impl_->scope = std::move(prefix);
}

error server::serveInBackground() {
  try {
    impl_->acceptThread = std::thread([this] { impl_->acceptLoop(); });
  } catch (const std::system_error& e) {
    return error::of(e.what());
  }
  return error::none();
}

}  // namespace http
