#pragma once
// The environment of the program: its variables and the well-known places of this user and
// this system.
#include <optional>
#include <string>

namespace plat {

// The value of an environment variable; nullopt when it is unset.
std::optional<std::string> env(const char* name);

// The per-user local application-data folder (Windows: %LocalAppData%; Linux: $XDG_DATA_HOME,
// else $HOME/.local/share). Empty when unavailable.
std::string localAppData();

// Full path of the running program's executable; empty when unavailable.
std::string selfPath();

// The system's folder for temporary files.
std::string tempDir();

}  // namespace plat
