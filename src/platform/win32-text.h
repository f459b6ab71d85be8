#pragma once
// Text at the Win32 boundary: our UTF-8 to the API's UTF-16 and back, and the system's own
// wording of an error code. Included only by the -win32.cpp files.
#include <windows.h>

#include <string>
#include <string_view>

#include "platform/errors.h"

namespace win32 {

// Invalid UTF-8 becomes U+FFFD rather than failing: a path or argument is never dropped whole.
inline std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

inline std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                      nullptr);
  return s;
}

// The Turkish wording of a common system failure, or an empty view.
inline std::string_view turkishReason(DWORD code) {
  namespace r = plat::reasons;
  // Not named by every SDK's headers (mingw-w64's among them).
  constexpr DWORD diskQuotaExceeded = 1295;
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return r::diskFull;
    case diskQuotaExceeded: return r::quotaFull;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
    case ERROR_NOT_ENOUGH_QUOTA: return r::busy;
    case ERROR_ACCESS_DENIED: return r::denied;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return r::missing;
    case ERROR_WRITE_PROTECT: return r::readOnly;
    case ERROR_TOO_MANY_OPEN_FILES: return r::tooManyOpen;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return r::inUse;
    default: return {};
  }
}

// The system's message for an error code (from `module` when given, for codes of a library
// such as WinHTTP), without the trailing line break; the number when there is no message. A
// common failure of the system reads in Turkish first, the system's message in parentheses.
inline std::string reason(DWORD code, HMODULE module = nullptr) {
  wchar_t* buf = nullptr;
  const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
                      (module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM);
  const DWORD n =
      FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n > 0 && buf) text = narrow(std::wstring_view(buf, n));
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  if (text.empty()) text = "error " + std::to_string(code);
  if (!module)
    if (const std::string_view turkish = turkishReason(code); !turkish.empty())
      return plat::reasons::withOwn(turkish, text);
  return text;
}

}  // namespace win32
