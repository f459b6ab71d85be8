#include "app/launcher.h"

#include "app/embedded.h"
#include "base/scope.h"
#include "product/desktop.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// What the user is told when the window could not be shown at all.
error outcome(const plat::windowRun& run) {
  const std::string host = product::windowHost;
  if (!run.hostFound) return error::of(host + " bulunamadı; program penceresi açılamıyor.");
  if (run.err)
    return error::of(host +
                     " başlatılamadı; program penceresi açılamıyor.\nAyrıntı: " + run.err.text);
  return error::none();
}

}  // namespace

error runDesktopWindow(const std::string& baseURL) {
  // A window host of our own (Linux) reads no script: nothing is written for it.
  if (!product::windowRunsScript()) return outcome(product::runWindow("", baseURL));
  auto created = plat::file::createTemp(plat::tempDir(), "music-", ".ps1");
  if (created.err)
    return error::of("Pencere betiği geçici klasöre yazılamadı.\nAyrıntı: " + created.err.text);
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

  return outcome(product::runWindow(path, baseURL));
}
