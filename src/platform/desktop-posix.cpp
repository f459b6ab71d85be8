// The desktop on Linux: the terminal front end as the window host, zenity as the folder dialog,
// start failures on standard error.
#include <cstdio>
#include <string>

#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process-posix.h"

namespace plat {


const char* const windowHost = "zelvorine-window";

bool windowRunsScript() { return false; }

windowRun runWindow(const std::string& /*scriptPath*/, const std::string& baseURL) {
  // The window host is our own program, beside this one or on the search path; it shares our
  // terminal so that it can draw the front end there.
  std::string host = paths::join(paths::dir(selfPath()), windowHost);
  if (selfPath().empty() || !exists(host)) host = searchPath(windowHost);
  if (host.empty()) return {.hostFound = false};
  process p;
  if (error e = p.start(host, {baseURL}, stdio::terminal, tree::shared)) return {.err = e};
  p.wait();
  // A host that ended because the program's end asked it to: that end goes on in the thread that
  // asked, and nothing of the normal way out may run meanwhile.
  waitIfEnding();
  return {};
}

bool folderDialogAvailable() {
  const auto set = [](const char* name) { return !env(name).value_or("").empty(); };
  return (set("DISPLAY") || set("WAYLAND_DISPLAY")) && !searchPath("zenity").empty();
}

std::string pickFolder() {
  const std::string zenity = searchPath("zenity");
  if (zenity.empty()) return "";
  return runCollected(zenity, {"--file-selection", "--directory"}).output;
}

void showStartFailure(const std::string& caption, const std::string& text) {
  const std::string line = caption + ": " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace plat
