// Serves HTTPS for the Windows tests under Wine, which cannot make an HTTPS server of their own:
//
//   https-fixture DIR
//
// runs two test servers (one showing a certificate for 127.0.0.1, one for another host) and
// writes "servers.txt" into DIR: per server its name, origin and two authority files. Each
// request is answered from DIR/NAME.routes (a JSON object by path, written by the test) and
// recorded in DIR/NAME.hits. Ends on SIGTERM or SIGINT, removing what it made.
#include <signal.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/https-server.h"

using namespace testing_support;

namespace {

std::string unhex(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2)
    out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

httpsReply lookup(const std::string& dir, const std::string& name, const std::string& path) {
  std::ofstream(dir + "/" + name + ".hits", std::ios::app) << path << '\n';
  std::ifstream in(dir + "/" + name + ".routes");
  std::stringstream text;
  text << in.rdbuf();
  const nlohmann::json routes = nlohmann::json::parse(text.str(), nullptr, false);
  if (routes.is_discarded() || !routes.contains(path)) return {404, "not found", {}, {}, false};
  const nlohmann::json& r = routes[path];
  httpsReply reply{r["status"].get<int>(), unhex(r["body"].get<std::string>()), {}, {}, false};
  for (const auto& h : r["headers"]) reply.headers.emplace_back(h[0], h[1]);
  if (!r["length"].is_null()) reply.contentLength = r["length"].get<std::size_t>();
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  // The end signals are taken in turn below, not by the servers' threads.
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);

  httpsServer loopback(httpsServer::cert::forLoopback), other(httpsServer::cert::forOtherHost);
  std::ostringstream servers;
  for (auto [name, srv] : {std::pair{"loopback", &loopback}, std::pair{"other", &other}}) {
    srv->answerWith([dir, name = std::string(name)](const std::string& path) {
      return lookup(dir, name, path);
    });
    servers << name << ' ' << srv->url("") << ' ' << srv->caFile() << ' ' << srv->otherCaFile()
            << '\n';
  }
  std::ofstream(dir + "/servers.tmp") << servers.str();
  std::rename((dir + "/servers.tmp").c_str(), (dir + "/servers.txt").c_str());

  int got = 0;
  sigwait(&ends, &got);
  return 0;
}
