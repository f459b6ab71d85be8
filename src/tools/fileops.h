#pragma once
// The file operations of provisioning behind one seam, so that a test can make any one of them
// fail (a full disk, a failed close or sync) and see that nothing half-written is put in place.
#include <cstddef>
#include <string>

#include "base/error.h"
#include "platform/files.h"

class fileOps {
 public:
  virtual ~fileOps() = default;

  result<plat::file> create(const std::string& path);
  error write(plat::file& f, const void* data, std::size_t len);
  // Writes the file's data through to the disk, so that a rename after it never puts a file in
  // place whose bytes a power cut could still take.
  error sync(plat::file& f);
  error close(plat::file& f);
  error rename(const std::string& from, const std::string& to);
  error remove(const std::string& path);
  error removeTree(const std::string& path);
  error makeDirs(const std::string& path);
  // Makes the renames inside the folder durable (POSIX; nothing to do on Windows).
  error syncDir(const std::string& path);
  error makeExecutable(const std::string& path);

  // Writes a whole file through `path` + ".tmp", synced, closed and renamed over `path`; the
  // temporary file is removed on any failure.
  error replaceFile(const std::string& path, const std::string& bytes);

 protected:
  // Called before every operation with its name and path; an error makes the call fail with it
  // before it touches anything. Tests override it.
  virtual error before(const char* op, const std::string& path);
};

// The real file system.
fileOps& realFiles();
