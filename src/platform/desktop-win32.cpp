// The desktop on Windows: the window host without a console, start failures in a message box.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/win32-text.h"

namespace plat {

windowRun runWindowHost(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty()) return {.hostFound = false};
  process p;
  // Shared: the desktop window is no tool, and the exit route leaves it open.
  if (error e = p.start(program, args, stdio::none, tree::shared)) return {.err = e};
  p.wait();
  return {};
}

void showStartFailure(const std::string& caption, const std::string& text) {
  // No owner window: the program has none. Brought to the front, as nothing else of the program
  // is on the screen to draw the eye.
  MessageBoxW(nullptr, win32::widen(text).c_str(), win32::widen(caption).c_str(),
              MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace plat
