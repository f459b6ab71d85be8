#pragma once
// The command-line arguments of a fake as UTF-8. On Windows `argv` of main() is in the ANSI code
// page, which cannot hold every character, so the C runtime's UTF-16 split is taken instead:
// the same rules the program's quoting is written for.
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards,
                              int* startInfo);

inline std::string fakeUtf8(const wchar_t* w) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? static_cast<std::size_t>(n - 1) : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

inline std::vector<std::string> fakeArgs(int, char**) {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  int startInfo = 0;
  __wgetmainargs(&argc, &argv, &env, 0, &startInfo);
  std::vector<std::string> out;
  for (int i = 1; i < argc; ++i) out.push_back(fakeUtf8(argv[i]));
  return out;
}

inline std::string fakeEnv(const char* name) {
  const wchar_t* v =
      _wgetenv(std::wstring(name, name + std::char_traits<char>::length(name)).c_str());
  return v ? fakeUtf8(v) : std::string();
}
#else
#include <cstdlib>

inline std::vector<std::string> fakeArgs(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

inline std::string fakeEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}
#endif
