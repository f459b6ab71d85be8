#pragma once
// The system calls under the file functions, one implementation per platform; the logic built on
// them is written once, in files.cpp. Only the platform layer includes this.
#include <cstdint>
#include <string>

namespace plat::sys {

enum class entry { missing, folder, other };
// What stands at the path, links followed.
entry kindOf(const std::string& path);

// The path in the form the system takes (Windows: cleaned, with backslashes).
std::string nativePath(const std::string& path);
// The folder to create before `path`, or "" when there is none to create.
std::string parentToMake(const std::string& path);
// Creates one folder (mode 0755 where modes exist): "" on success, else the reason.
std::string makeDir(const std::string& path);
// The reason given when a file stands where a folder must be.
std::string notAFolder();

struct opened {
  std::intptr_t handle = -1;  // -1 when nothing was opened
  bool exists = false;        // nothing was opened because the path is taken
  std::string reason;         // why, when nothing was opened
};
// Creates a new file for writing (mode 0600 where modes exist), refusing a path that is taken.
opened createNew(const std::string& path);

}  // namespace plat::sys
