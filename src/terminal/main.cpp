// The Linux window host: started with the service's base address and the terminal, it is the
// program's front end. Without a terminal it waits for the end of its input, Ctrl+C or SIGTERM,
// then asks the service to stop any running download, as closing the desktop window does; it
// leaves at once when the service has gone.
#include <chrono>
#include <optional>
#include <string>

#include "platform/console.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "terminal/client.h"
#include "terminal/model.h"
#include "terminal/tui.h"

namespace {

std::string musicFolder() {
  std::string named;
  const std::string tool = plat::searchPath("xdg-user-dir");
  if (!tool.empty()) {
    const auto run = plat::runCollected(
        tool, {"MUSIC"}, {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3)});
    if (!run.startFailed && !run.killed && !run.status.failed) named = run.output;
  }
  return term::chooseMusicFolder(named, plat::env("HOME").value_or(""));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string base = argv[1];
  term::initClient();
  if (!plat::stdinIsTerminal()) {
    // The program's end, even a killed one, ends the wait at once.
    plat::endWithParent();
    // Polling once a second tells when the program has ended without us; then there is nobody
    // to ask to stop, and nothing to wait for.
    int refused = 0;
    while (!plat::waitForEndOfInput(std::chrono::seconds(1))) {
      refused = term::pollStatus(base).refused ? refused + 1 : 0;
      if (refused >= term::refusedPollsEnd) return 0;
    }
    term::post(base, "stop", {});
    return 0;
  }
  plat::useUtf8Locale();
  term::runTerminal(base, musicFolder());
  return 0;
}
