// A blocking HTTP client for the tests, on the same Beast headers as the server.
#include <utility>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cctype>
#include <chrono>
#include <thread>

#include "support/support.h"

namespace testing_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// Splits the URL by hand, connects to a numeric address with no name lookup, sends one request
// with Connection: close and reads one response. Any failure to connect, write or read returns out
// with nothing filled in from a response.
httpAnswer request(const std::string& method, const std::string& url, const std::string& body,
                   const std::string& contentType) {
  httpAnswer out;
  // url: http://host:port/target
  const std::string rest = url.substr(url.find("//") + 2);
  const std::size_t slash = rest.find('/');
  const std::string hostPort = rest.substr(0, slash);
  const std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
  const std::size_t colon = hostPort.find(':');
  const std::string host = hostPort.substr(0, colon);
  // With no port in the URL, port 80 is used.
  const std::string port = colon == std::string::npos ? "80" : hostPort.substr(colon + 1);

  asio::io_context io;
  asio::ip::tcp::socket sock{io};
  beast::error_code ec;
  asio::ip::tcp::endpoint ep{asio::ip::make_address(host, ec),
                             static_cast<unsigned short>(std::stoi(port))};
  sock.connect(ep, ec);
  if (ec) return out;

  bhttp::request<bhttp::string_body> req{bhttp::string_to_verb(method), target, 11};
  // A verb that Beast does not know is sent with the method text exactly as given.
  if (req.method() == bhttp::verb::unknown) req.method_string(method);
  req.set(bhttp::field::host, hostPort);
  req.set(bhttp::field::connection, "close");
  // A POST always gets a Content-Type and a Content-Length, even when its body is empty.
  if (!body.empty() || method == "POST") {
    req.set(bhttp::field::content_type, contentType);
    req.body() = body;
    req.prepare_payload();
  }
  bhttp::write(sock, req, ec);
  if (ec) return out;
  beast::flat_buffer buf;
  bhttp::response_parser<bhttp::string_body> parser;
  // The limit is raised to 1 GiB so that large bodies are not refused by the parser's default
  // limit.
  parser.body_limit(1ull << 30);
  // A HEAD answer has a Content-Length but no body; skip stops the parser from waiting for that
  // body.
  if (method == "HEAD") parser.skip(true);
  bhttp::read(sock, buf, parser, ec);
  // A connection closed before a whole header arrived is no answer at all.
  if ((ec && ec != bhttp::error::end_of_stream) || !parser.is_header_done()) return out;
  const auto& res = parser.get();
  out.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    // Header names are lowercased so tests can look them up in one case; a repeated field keeps
    // its last value.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out.headers[name] = std::string(f.value());
  }
  out.body = res.body();
  return out;
}

// Returns "" when the connection fails; otherwise it returns whatever arrives before the peer
// closes or the time runs out.
std::string rawExchange(const std::string& url, const std::string& bytes, double seconds) {
  rawClient c(url);
  if (!c.connected()) return "";
  c.send(bytes);
  return c.receiveAll(seconds);
}

struct rawClient::impl {
  asio::io_context io;
  asio::ip::tcp::socket sock{io};
};

rawClient::rawClient(const std::string& url) : impl_(std::make_unique<impl>()) {
  const std::string rest = url.substr(url.find("//") + 2);
  const std::string hostPort = rest.substr(0, rest.find('/'));
  const std::size_t colon = hostPort.find(':');
  beast::error_code ec;
  impl_->sock.connect({asio::ip::make_address(hostPort.substr(0, colon), ec),
                       static_cast<unsigned short>(std::stoi(hostPort.substr(colon + 1)))},
                      ec);
  // After a failed connect the socket is closed, so connected() is false and send() returns false.
  if (ec) {
    impl_->sock.close(ec);
    closed_ = true;
  }
}

rawClient::~rawClient() = default;
rawClient::rawClient(rawClient&&) noexcept = default;
rawClient& rawClient::operator=(rawClient&&) noexcept = default;

bool rawClient::connected() const { return impl_ && impl_->sock.is_open(); }

bool rawClient::send(const std::string& bytes) {
  if (!connected()) return false;
  beast::error_code ec;
  // receiveUntil leaves the socket non-blocking, so the write switches it back to blocking first.
  impl_->sock.non_blocking(false, ec);
  asio::write(impl_->sock, asio::buffer(bytes), ec);
  return !ec;
}

// Adds to got_ across calls and returns everything received so far, not only the new bytes. It
// stops once the marker is in got_, when the peer closes, on an error, or when the deadline passes
// while nothing is waiting. An empty marker reads until close or timeout.
std::string rawClient::receiveUntil(const std::string& marker, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  beast::error_code ec;
  if (connected()) impl_->sock.non_blocking(true, ec);
  char buf[65536];
  // What has arrived is read even when no time is left.
  while (connected() && !closed_ && (marker.empty() || got_.find(marker) == std::string::npos)) {
    const std::size_t n = impl_->sock.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block) {
      if (std::chrono::steady_clock::now() >= end) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // Any error, end of stream included, ends reading for good; n is then 0, so nothing is
    // appended.
    if (ec) closed_ = true;
    got_.append(buf, n);
  }
  return got_;
}

std::string rawClient::receiveAll(double seconds) { return receiveUntil("", seconds); }

void rawClient::close() {
  beast::error_code ec;
  if (impl_) impl_->sock.close(ec);
}

// Keeps letters, digits and "-_.~" and percent-encodes every other byte. For example, "a b"
// becomes "a%20b", and "ş" (two UTF-8 bytes) becomes "%C5%9F".
std::string formEscape(const std::string& s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 0xF];
    }
  }
  return out;
}

// Joins the escaped pairs with "&", for example {{"u","a b"}} gives "u=a%20b".
std::string form(const std::vector<std::pair<std::string, std::string>>& kv) {
  std::string out;
  for (const auto& [k, v] : kv) {
    if (!out.empty()) out += '&';
    out += formEscape(k) + "=" + formEscape(v);
  }
  return out;
}

}  // namespace testing_support
