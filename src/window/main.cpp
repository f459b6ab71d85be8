// The Linux window host: started with the service's base address and the terminal, it is the
// program's front end. Without a terminal it waits for the end of its input, Ctrl+C or SIGTERM,
// then asks the service to stop any running download, as closing the desktop window does; it
// leaves at once when the service has gone.
#include <clocale>
#include <cstring>
#include <langinfo.h>
#include <string>

#include "platform/platform.h"
#include "window/client.h"
#include "window/model.h"
#include "window/tui.h"

namespace {

std::string musicFolder() {
  std::string named;
  const std::string tool = plat::searchPath("xdg-user-dir");
  if (!tool.empty()) {
    const auto run = plat::runCollected(
        tool, {"MUSIC"}, std::chrono::steady_clock::now() + std::chrono::seconds(3), std::nullopt);
    if (!run.startFailed && !run.killed && !run.status.failed) named = run.output;
  }
  return win::chooseMusicFolder(named, plat::env("HOME").value_or(""));
}

// Turkish letters and the signs of the screen need a UTF-8 character set; a terminal session
// started with the plain C locale still gets one.
void useUtf8() {
  std::setlocale(LC_ALL, "");
  const char* set = nl_langinfo(CODESET);
  if (set && std::strcmp(set, "UTF-8") == 0) return;
  if (!std::setlocale(LC_CTYPE, "C.UTF-8")) std::setlocale(LC_CTYPE, "en_US.UTF-8");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string base = argv[1];
  win::initClient();
  if (!plat::stdinIsTerminal()) {
    // Polling once a second tells when the program has ended without us; then there is nobody
    // to ask to stop, and nothing to wait for.
    int refused = 0;
    while (!plat::waitForEndOfInput(std::chrono::seconds(1))) {
      refused = win::pollStatus(base).refused ? refused + 1 : 0;
      if (refused >= win::refusedPollsEnd) return 0;
    }
    win::post(base, "stop", {});
    return 0;
  }
  useUtf8();
  win::runTerminal(base, musicFolder());
  return 0;
}
