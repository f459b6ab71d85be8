// The parts of the process facility that are the same on every platform.
#include "platform/children.h"
#include "platform/process.h"

namespace plat {

bool startCollected(process& p, collected& c, const std::string& exe,
                    const std::vector<std::string>& args, std::optional<socketHandle> watch,
                    const std::string& pathVar) {
  if (watch && peerClosed(*watch)) {
    c.killed = true;
    c.status = {true, -1, "client gone"};
    return false;
  }
  if (error e = p.start(exe, args, stdio::stdoutPipe, tree::own, pathVar)) {
    c.startFailed = true;
    c.status = {true, -1, e.text};
    return false;
  }
  return true;
}

}  // namespace plat
