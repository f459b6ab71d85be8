#pragma once
// Files and folders. Paths are UTF-8; each implementation speaks its system's own form.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "base/error.h"

namespace plat {

// Any entry at the path, a folder included; links are followed.
bool exists(const std::string& path);

// Looks a bare program name up on the search path (PATH, and PATHEXT on Windows). Only absolute
// directories are searched, never the working directory; folders do not count. Empty when absent.
std::string searchPath(const std::string& name);

// Creates the folder and every missing parent (mode 0755 where modes exist). An existing folder
// is success. The error reads "mkdir <folder>: <reason>" naming the folder that failed.
error makeDirs(const std::string& path);

// A file opened for writing. Closing is implicit; close() reports its error, which callers ignore.
class file {
 public:
  file() = default;
  file(const file&) = delete;
  file& operator=(const file&) = delete;
  file(file&& other) noexcept;
  file& operator=(file&& other) noexcept;
  ~file();

  // Creates or truncates the file (mode 0666 where modes exist).
  static result<file> create(const std::string& path);
  // Creates a new file in `dir` named prefix + random text + suffix.
  static result<file> createTemp(const std::string& dir, const std::string& prefix,
                                 const std::string& suffix);

  error write(const void* data, std::size_t len);
  // Writes the file's data through to the disk.
  error sync();
  error close();
  bool isOpen() const { return handle_ != invalid; }
  const std::string& path() const { return path_; }

 private:
  static constexpr std::intptr_t invalid = -1;
  std::intptr_t handle_ = invalid;
  std::string path_;
};

// Reads the whole file, handing its bytes to `sink` piece by piece, in order. The error reads
// "open <path>: <reason>" or "read <path>: <reason>"; a folder is not a file that can be read.
error readFile(const std::string& path, const std::function<void(const char*, std::size_t)>& sink);

// Renames a file over another, or a folder to a name that is free.
error renameOver(const std::string& from, const std::string& to);
error removeFile(const std::string& path);
// Removes a folder with everything in it; a path where nothing is, is success.
error removeTree(const std::string& path);
// Makes the renames and creations inside the folder durable where the system needs to be asked
// (POSIX); success elsewhere.
error syncDir(const std::string& path);
// Sets the owner/group/other execute bits where the platform has them.
error makeExecutable(const std::string& path);

}  // namespace plat
