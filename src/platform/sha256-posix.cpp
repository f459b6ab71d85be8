// SHA-256 through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "base/hex.h"
#include "platform/digest.h"

namespace plat {

// Owns the libcrypto digest context for one sha256 object, freeing it when the object goes.
struct sha256::impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~impl() { EVP_MD_CTX_free(ctx); }
};

sha256::sha256() : impl_(std::make_unique<impl>()) {
  EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr);
}

sha256::~sha256() = default;

void sha256::update(const void* data, std::size_t len) { EVP_DigestUpdate(impl_->ctx, data, len); }

std::string sha256::hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Finishing sets len to the digest size, 32 bytes for SHA-256, so only those bytes of the larger
  // buffer become lowercase hex.
  EVP_DigestFinal_ex(impl_->ctx, md, &len);
  return hex::lower(md, len);
}

}  // namespace plat
