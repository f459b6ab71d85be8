#include "app/launcher.h"

#include "app/embedded.h"
#include "base/scope.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/files.h"

error runDesktopWindow(const std::string& baseURL) {
  auto created = plat::file::createTemp(plat::tempDir(), "music-", ".ps1");
  if (created.err)
    return error::of("Pencere betiği geçici klasöre yazılamadı.\nAyrıntı: " + created.err.text);
  plat::file script = std::move(created.value);
  const std::string path = script.path();
  scopeExit removeScript([&] { plat::removeFile(path); });

  // Windows PowerShell reads the script as UTF-8 only when it starts with a byte-order mark.
  static constexpr unsigned char bom[] = {0xEF, 0xBB, 0xBF};
  script.write(bom, sizeof bom);
  script.write(embedded::windowScript.data(), embedded::windowScript.size());
  script.close();

  const plat::windowRun run = plat::runWindow(path, baseURL);
  const std::string host = plat::windowHost;
  if (!run.hostFound) return error::of(host + " bulunamadı; program penceresi açılamıyor.");
  if (run.err)
    return error::of(host +
                     " başlatılamadı; program penceresi açılamıyor.\nAyrıntı: " + run.err.text);
  return error::none();
}
