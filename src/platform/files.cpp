// The file functions that are the same on every platform, over the system calls of
// files-system.h: ownership of an open file, temporary files, and folders with their parents.
#include "platform/files.h"

#include <cstdint>
#include <filesystem>
#include <system_error>

#include "platform/digest.h"
#include "platform/files-system.h"
#include "platform/paths.h"

namespace plat {

file::file(file&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = invalid;
}

file& file::operator=(file&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = invalid;
  }
  return *this;
}

file::~file() { close(); }

result<file> file::createTemp(const std::string& dir, const std::string& prefix,
                              const std::string& suffix) {
  result<file> r;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    std::uint32_t n = 0;
    randomBytes(&n, sizeof n);
    const std::string path = paths::join(dir, prefix + std::to_string(n) + suffix);
    sys::opened o = sys::createNew(path);
    if (o.handle != invalid) {
      r.value.handle_ = o.handle;
      r.value.path_ = path;
      return r;
    }
    if (!o.exists) {
      r.err = error::of("open " + path + ": " + o.reason);
      return r;
    }
  }
  r.err = error::of("open " + paths::join(dir, prefix + "*" + suffix) + ": too many attempts");
  return r;
}

error makeDirs(const std::string& path) {
  const std::string p = sys::nativePath(path);
  switch (sys::kindOf(p)) {
    case sys::entry::folder: return error::none();
    case sys::entry::other: return error::of("mkdir " + path + ": " + sys::notAFolder());
    case sys::entry::missing: break;
  }
  if (const std::string parent = sys::parentToMake(p); !parent.empty()) {
    if (error e = makeDirs(parent)) return e;
  }
  if (const std::string why = sys::makeDir(p); !why.empty()) {
    if (sys::kindOf(p) == sys::entry::folder)
      return error::none();  // made by someone else meanwhile
    return error::of("mkdir " + p + ": " + why);
  }
  return error::none();
}

error removeTree(const std::string& path) {
  // From UTF-8 bytes, so that Windows gets the right wide path.
  const std::filesystem::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  std::filesystem::remove_all(p, ec);
  if (ec) return error::of("remove " + path + ": " + ec.message());
  return error::none();
}

}  // namespace plat
