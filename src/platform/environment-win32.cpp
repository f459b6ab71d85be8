// The environment on Windows: variables, the program's own path, the data and temporary
// folders, in UTF-8.
#include <windows.h>

#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/paths.h"
#include "platform/win32-text.h"

namespace plat {

using win32::narrow;
using win32::widen;

std::optional<std::string> env(const char* name) {
  const std::wstring w = widen(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(w.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    buf.resize(n);  // n counts the terminating NUL when the buffer was too small
  }
}

std::string localAppData() {
  // The variable, not the shell's known-folder query: it is what users and tests can point
  // elsewhere, and its absence is what the program reports.
  return env("LocalAppData").value_or("");
}

std::string selfPath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) {
      buf.resize(n);
      return narrow(buf);
    }
    if (buf.size() >= 32768) return "";
    buf.resize(buf.size() * 2);
  }
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0 || n > MAX_PATH + 1) return "C:\\Windows\\Temp";
  return paths::winClean(narrow(std::wstring(buf, n)));
}

}  // namespace plat
