// The parts of plat::file that are the same on every platform: ownership of the open handle.
#include "platform/platform.h"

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

}  // namespace plat
