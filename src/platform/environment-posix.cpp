// The environment on POSIX: variables, the program's own path, the data and temporary folders.
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/paths.h"

namespace plat {

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::string localAppData() {
  if (auto xdg = env("XDG_DATA_HOME"); xdg && !xdg->empty()) return *xdg;
  // An empty XDG_DATA_HOME or HOME counts as unset; with neither, the result is empty.
  if (auto home = env("HOME"); home && !home->empty()) return paths::join(*home, ".local/share");
  return "";
}

std::string selfPath() {
  std::string buf(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink does not NUL-terminate and silently truncates, so a result filling the whole
  // 4096-byte buffer is taken as possibly cut short and rejected.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return "";
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

std::string tempDir() {
  if (auto t = env("TMPDIR"); t && !t->empty()) return *t;
  return "/tmp";
}

}  // namespace plat
