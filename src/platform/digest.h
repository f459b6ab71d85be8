#pragma once
// SHA-256 digests and cryptographically secure random bytes.
#include <cstddef>
#include <memory>
#include <string>

namespace plat {

class sha256 {
 public:
  sha256();
  ~sha256();
  sha256(const sha256&) = delete;
  sha256& operator=(const sha256&) = delete;
  void update(const void* data, std::size_t len);
  // Lowercase hexadecimal digest of everything added.
  std::string hex();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

// Fills the buffer from the operating system's cryptographically secure source.
bool randomBytes(void* buf, std::size_t len);

}  // namespace plat
