// The desktop on Windows: PowerShell as the window host and the folder dialog, start failures
// in a message box.
#include <windows.h>

#include <string>

#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/win32-text.h"

namespace plat {

using win32::widen;


const char* const windowHost = "powershell.exe";

bool windowRunsScript() { return true; }

windowRun runWindow(const std::string& scriptPath, const std::string& baseURL) {
  const std::string ps = searchPath(windowHost);
  if (ps.empty()) return {.hostFound = false};
  process p;
  // Shared: the desktop window is no tool, and the exit route leaves it open.
  if (error e = p.start(
          ps, {"-NoProfile", "-STA", "-ExecutionPolicy", "Bypass", "-File", scriptPath, baseURL},
          stdio::none, tree::shared))
    return {.err = e};
  p.wait();
  return {};
}

bool folderDialogAvailable() { return true; }

std::string pickFolder() {
  static constexpr char command[] =
      "Add-Type -AssemblyName System.Windows.Forms; $d=New-Object "
      "System.Windows.Forms.FolderBrowserDialog; if($d.ShowDialog() -eq 'OK'){ "
      "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; Write-Output $d.SelectedPath }";
  static_assert(sizeof command - 1 == 217);
  const std::string ps = searchPath("powershell.exe");
  if (ps.empty()) return "";
  return runCollected(ps, {"-NoProfile", "-STA", "-Command", command}).output;
}

void showStartFailure(const std::string& caption, const std::string& text) {
  // No owner window: the program has none. Brought to the front, as nothing else of the program
  // is on the screen to draw the eye.
  MessageBoxW(nullptr, widen(text).c_str(), widen(caption).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace plat
