#include "app/launcher.h"

#include "app/embedded.h"
#include "base/scope.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

void runDesktopWindow(const std::string& baseURL) {
  // A window host of our own (Linux) reads no script: nothing is written for it.
  if (!plat::windowRunsScript()) {
    plat::runWindow("", baseURL);
    return;
  }
  auto created = plat::file::createTemp(plat::tempDir(), "music-", ".ps1");
  if (created.err) return;
  plat::file script = std::move(created.value);
  const std::string path = script.path();
  // Gone however the program ends: here when the window closes, and through the exit route or
  // an end signal, which end the program without coming back here.
  plat::removeAtExit(path);
  scopeExit removeScript([&] {
    plat::removeFile(path);
    plat::keepAtExit(path);
  });

  // Windows PowerShell reads the script as UTF-8 only when it starts with a byte-order mark.
  static constexpr unsigned char bom[] = {0xEF, 0xBB, 0xBF};
  script.write(bom, sizeof bom);
  script.write(embedded::windowScript.data(), embedded::windowScript.size());
  script.close();

  plat::runWindow(path, baseURL);
}
