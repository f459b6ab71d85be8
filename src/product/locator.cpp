#include "product/locator.h"

#include "platform/paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "product/names.h"

std::string toolsDir() {
  const std::string base = plat::localAppData();
  return base.empty() ? std::string{} : paths::join(base, product::appName);
}

std::string tool(const std::string& name) {
  const std::string file = name + std::string(paths::exeSuffix);
  // In the first two places any entry counts, a folder included: presence is all that is asked.
  if (const std::string dir = toolsDir(); !dir.empty()) {
    const std::string candidate = paths::join(dir, file);
    if (plat::exists(candidate)) return candidate;
  }
  if (const std::string self = plat::selfPath(); !self.empty()) {
    const std::string candidate = paths::join(paths::dir(self), file);
    if (plat::exists(candidate)) return candidate;
  }
  return plat::searchPath(name);
}

std::string toolSearchPath() {
  std::string list;
  const auto add = [&list](const std::string& folder) {
    if (folder.empty()) return;  // an empty entry would mean the working folder
    if (!list.empty()) list += paths::listSeparator;
    list += folder;
  };
  add(toolsDir());
  if (const std::string self = plat::selfPath(); !self.empty()) add(paths::dir(self));
  add(plat::env("PATH").value_or(""));
  return list;
}
