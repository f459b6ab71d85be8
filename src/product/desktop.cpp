/*
 * Picks per platform, at compile time, how the desktop window starts and how a folder is chosen.
 * On Windows both go through PowerShell: the window script is run with the base URL, and a Windows
 * Forms folder dialog runs from an inline command. Elsewhere the window host is the product's own
 * program, found beside this executable or on the search path, and zenity shows the dialog when a
 * desktop session exists. The folder pick returns the child's collected output unchanged.
 */
#include "product/desktop.h"

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "product/names.h"

namespace product {

#ifdef _WIN32

const char* const windowHost = "powershell.exe";

bool windowRunsScript() { return true; }

plat::windowRun runWindow(const std::string& scriptPath, const std::string& baseURL) {
  // PowerShell runs the script file in single-threaded apartment mode, without profiles and with
  // the execution policy bypassed, and passes the base URL as its argument.
  return plat::runWindowHost(
      plat::searchPath(windowHost),
      {"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-File", scriptPath, baseURL});
}

bool folderDialogAvailable() { return true; }

std::string pickFolder() {
  // The path is printed, as UTF-8, only when the dialog ends with OK, so a cancel prints nothing
  // and the result is empty.
  static constexpr char command[] =
      "Add-Type -AssemblyName System.Windows.Forms; $d=New-Object "
      "System.Windows.Forms.FolderBrowserDialog; if($d.ShowDialog() -eq 'OK'){ "
      "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; Write-Output $d.SelectedPath }";
  const std::string ps = plat::searchPath("powershell.exe");
  if (ps.empty()) return "";
  return plat::runCollected(ps, {"-NoProfile", "-STA", "-Command", command}).output;
}

#else

const char* const windowHost = windowProgram;

bool windowRunsScript() { return false; }

plat::windowRun runWindow(const std::string& /*scriptPath*/, const std::string& baseURL) {
  // The window host is our own program, beside this one or on the search path.
  const std::string self = plat::selfPath();
  std::string host = paths::join(paths::dir(self), windowHost);
  // An empty self path would join to a bare name, so the search path is used then, as it is when
  // no host sits beside this program.
  if (self.empty() || !plat::exists(host)) host = plat::searchPath(windowHost);
  return plat::runWindowHost(host, {baseURL});
}

bool folderDialogAvailable() {
  const auto set = [](const char* name) { return !plat::env(name).value_or("").empty(); };
  return (set("DISPLAY") || set("WAYLAND_DISPLAY")) && !plat::searchPath("zenity").empty();
}

std::string pickFolder() {
  const std::string zenity = plat::searchPath("zenity");
  if (zenity.empty()) return "";
  return plat::runCollected(zenity, {"--file-selection", "--directory"}).output;
}

#endif

}  // namespace product
