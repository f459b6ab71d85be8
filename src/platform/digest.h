#pragma once
// Digests, RSA signature checks and cryptographically secure random bytes, all from the
// system's own cryptography (OpenSSL's libcrypto on Linux, CNG on Windows).
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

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

enum class hashAlg { sha1, sha256, sha512 };

// The length in bytes of a digest of `alg`.
std::size_t digestSize(hashAlg alg);

// A digest of any of `hashAlg`, fed in pieces.
class hasher {
 public:
  explicit hasher(hashAlg alg);
  ~hasher();
  hasher(const hasher&) = delete;
  hasher& operator=(const hasher&) = delete;
  void update(const void* data, std::size_t len);
  // The raw digest of everything added (digestSize bytes), or "" when the system's provider
  // failed, which matches no expected digest. It ends the hashing: later calls return the same
  // bytes and later updates are ignored.
  std::string digest();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
};

// Whether `signature` is an RSASSA-PKCS1-v1_5 signature of the precomputed `digest` (made with
// `alg`) under the public key (`modulus`, `exponent`), both big-endian unsigned integers.
// `signature` holds exactly as many bytes as the modulus without its leading zero bytes. Any
// malformed input, a key the system does not take (longer than 16384 bits, say) included, is a
// false.
bool rsaVerify(std::string_view modulus, std::string_view exponent, hashAlg alg,
               std::string_view digest, std::string_view signature);

// Fills the buffer from the operating system's cryptographically secure source.
bool randomBytes(void* buf, std::size_t len);

}  // namespace plat
