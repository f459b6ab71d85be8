// The desktop on POSIX: the window host on the program's terminal, start failures on standard
// error.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/process-posix.h"

namespace plat {

windowRun runWindowHost(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return {.hostFound = false};
  process p;
  if (error e = p.start(program, args, stdio::terminal, tree::shared)) return {.err = e};
  p.wait();
  // A host that ended because the program's end asked it to: that end goes on in the thread that
  // asked, and nothing of the normal way out may run meanwhile.
  waitIfEnding();
  return {};
}

void showStartFailure(const std::string& caption, const std::string& text) {
  const std::string line = caption + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace plat
