// The Windows tests' view of the HTTPS fixture that runs beside them (see https-server.h).
#ifdef _WIN32
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "platform/environment.h"
#include "platform/files.h"
#include "support/https-server.h"

namespace testing_support {
namespace {

// Empty when the variable is unset, and available() reads that as having no fixture.
std::string fixtureDir() { return plat::env("ZELVORINE_TEST_HTTPS").value_or(""); }

// Two lowercase hex digits per byte ("A", 0x41, becomes "41"), so any body bytes fit in the JSON,
// whose dump needs valid UTF-8.
std::string hex(const std::string& s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

}  // namespace

bool httpsServer::available() {
  return !fixtureDir().empty() && fileExists(fixtureDir() + "/servers.txt");
}

httpsServer::httpsServer(cert shown) {
  const std::string dir = fixtureDir();
  // One line per server: its name, its origin and its two authority files (paths of the host,
  // reached through Wine's drive Z:).
  std::istringstream servers(readFile(dir + "/servers.txt"));
  const std::string wanted = shown == cert::forLoopback ? "loopback" : "other";
  // Every line is read; if two lines carry the wanted name, the later one wins. Reading stops at
  // the first line without four fields.
  for (std::string name, origin, ca, otherCa; servers >> name >> origin >> ca >> otherCa;) {
    if (name != wanted) continue;
    // The port is the text after the last colon, so an origin ending in ":8443" gives 8443.
    port_ = std::stoi(origin.substr(origin.rfind(':') + 1));
    caFile_ = "Z:" + ca;
    otherCaFile_ = "Z:" + otherCa;
    routesFile_ = dir + "/" + name + ".routes";
    hitsFile_ = dir + "/" + name + ".hits";
  }
  // port_ is still 0 only when no line matched.
  if (port_ == 0) throw std::runtime_error("no HTTPS fixture in " + dir);
  // Clears the routes and hits a previous test left in the fixture's files.
  writeFile(routesFile_, "{}");
  writeFile(hitsFile_, "");
}

void httpsServer::route(const std::string& path, httpsReply reply) {
  // All routes are kept because each call rewrites the whole file.
  routes_[path] = std::move(reply);
  nlohmann::json all = nlohmann::json::object();
  for (const auto& [p, r] : routes_) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [k, v] : r.headers) headers.push_back({k, v});
    all[p] = {{"status", r.status},
              {"body", hex(r.body)},
              {"headers", headers},
              {"length", r.contentLength ? nlohmann::json(*r.contentLength) : nlohmann::json()}};
  }
  // Replaced in one step: the fixture reads the file at every request.
  writeFile(routesFile_ + ".tmp", all.dump());
  // renameOver returns an error that tests true on failure; the .tmp file is then left in place.
  if (error e = plat::renameOver(routesFile_ + ".tmp", routesFile_))
    throw std::runtime_error(e.text);
}

std::string httpsServer::redirectChain(const std::string& prefix, int hops,
                                       const httpsReply& last) {
  // With prefix "/r" and hops 2, "/r/0" gives `last`, "/r/1" redirects to "/r/0" and "/r/2" to
  // "/r/1", and the function returns "/r/2".
  route(prefix + "/0", last);
  for (int i = 1; i <= hops; ++i)
    route(prefix + "/" + std::to_string(i),
          {302, "moved", {{"Location", prefix + "/" + std::to_string(i - 1)}}, {}, false});
  return prefix + "/" + std::to_string(hops);
}

std::string httpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

int httpsServer::hits(const std::string& path) {
  std::istringstream in(readFile(hitsFile_));
  int n = 0;
  // The hits file holds one line per request path; only exact matches count, so a path not yet
  // requested gives 0.
  for (std::string line; std::getline(in, line);) n += line == path;
  return n;
}

}  // namespace testing_support

#endif  // _WIN32
