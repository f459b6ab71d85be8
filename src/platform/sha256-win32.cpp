// SHA-256 through Windows' CNG (BCrypt), which every supported Windows has.
#include <windows.h>
#include <bcrypt.h>

#include "base/hex.h"
#include "platform/digest.h"

namespace plat {

struct sha256::impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

sha256::sha256() : impl_(std::make_unique<impl>()) {
  if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&impl_->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
    BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0);
}

sha256::~sha256() = default;

void sha256::update(const void* data, std::size_t len) {
  if (!impl_->hash) return;
  auto* p = static_cast<UCHAR*>(const_cast<void*>(data));  // BCrypt does not write to it
  while (len > 0) {
    const ULONG chunk = len > (1u << 30) ? (1u << 30) : static_cast<ULONG>(len);
    BCryptHashData(impl_->hash, p, chunk, 0);
    p += chunk;
    len -= chunk;
  }
}

std::string sha256::hex() {
  // A failed provider yields an empty digest, which matches no expected one.
  UCHAR md[32];
  if (!impl_->hash || !BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, md, sizeof md, 0))) return "";
  return hex::lower(md, sizeof md);
}

}  // namespace plat
