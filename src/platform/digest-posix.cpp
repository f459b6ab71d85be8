// Digests and RSA signature checks through OpenSSL's libcrypto (3.0 and later).
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>
#include <sys/random.h>

#include <cerrno>

#include "base/scope.h"
#include "platform/digest.h"

namespace plat {

namespace {

// Maps each hashAlg to its OpenSSL digest; a value outside the three cases yields null, which the
// callers pass straight to OpenSSL.
const EVP_MD* mdOf(hashAlg alg) {
  switch (alg) {
    case hashAlg::sha1: return EVP_sha1();
    case hashAlg::sha256: return EVP_sha256();
    case hashAlg::sha512: return EVP_sha512();
  }
  return nullptr;
}

// The public key (n, e), or null when OpenSSL does not take it.
EVP_PKEY* rsaPublicKey(std::string_view modulus, std::string_view exponent) {
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // BN_bin2bn reads the bytes as a big-endian unsigned number, so a 3-byte exponent "\x01\x00\x01"
  // becomes 65537.
  BIGNUM* n = BN_bin2bn(bytes(modulus), static_cast<int>(modulus.size()), nullptr);
  BIGNUM* e = BN_bin2bn(bytes(exponent), static_cast<int>(exponent.size()), nullptr);
  OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
  OSSL_PARAM* params = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  // Runs on every return, including success: the built key holds its own copy of n and e, so only
  // the returned key outlives this function and belongs to the caller.
  scopeExit free([&] {
    EVP_PKEY_CTX_free(ctx);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    BN_free(e);
    BN_free(n);
  });
  if (!n || !e || !build || !ctx || !OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) ||
      !OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e))
    return nullptr;
  // Kept in the outer variable so the cleanup above frees it on both later returns.
  params = OSSL_PARAM_BLD_to_param(build);
  EVP_PKEY* key = nullptr;
  if (!params || EVP_PKEY_fromdata_init(ctx) != 1 ||
      EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
    return nullptr;
  return key;
}

}  // namespace

// ok turns false after any failing OpenSSL call and stays false; done marks that the context has
// been finalised, after which result is only reread.
struct hasher::impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = false;
  bool done = false;
  std::string result;
  ~impl() { EVP_MD_CTX_free(ctx); }
};

hasher::hasher(hashAlg alg) : impl_(std::make_unique<impl>()) {
  impl_->ok = impl_->ctx && EVP_DigestInit_ex(impl_->ctx, mdOf(alg), nullptr) == 1;
}

hasher::~hasher() = default;

// Input after a failure or after digest() is ignored.
void hasher::update(const void* data, std::size_t len) {
  if (impl_->ok && !impl_->done) impl_->ok = EVP_DigestUpdate(impl_->ctx, data, len) == 1;
}

// Finalises once and caches the result: every later call returns the same string, which is empty
// when any step failed.
std::string hasher::digest() {
  if (impl_->done) return impl_->result;
  impl_->done = true;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (impl_->ok && EVP_DigestFinal_ex(impl_->ctx, md, &len) == 1)
    impl_->result.assign(reinterpret_cast<const char*>(md), len);
  return impl_->result;
}

// The modulus loses its leading zero bytes so its size is the key's byte length. For a 2048-bit
// key with sha256, that is a 256-byte modulus, a 256-byte signature and a 32-byte digest that is
// already hashed.
bool rsaVerify(std::string_view modulus, std::string_view exponent, hashAlg alg,
               std::string_view digest, std::string_view signature) {
  while (!modulus.empty() && modulus.front() == '\0') modulus.remove_prefix(1);
  // 16384 bits are the most either system takes.
  if (modulus.empty() || modulus.size() > 2048 || exponent.empty() ||
      exponent.size() > modulus.size() || digest.size() != digestSize(alg) ||
      signature.size() != modulus.size())
    return false;
  // A key OpenSSL rejects leaves ctx null, so good is false without any verify call.
  EVP_PKEY* key = rsaPublicKey(modulus, exponent);
  EVP_PKEY_CTX* ctx = key ? EVP_PKEY_CTX_new(key, nullptr) : nullptr;
  scopeExit free([&] {
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
  });
  const bool good =
      ctx && EVP_PKEY_verify_init(ctx) == 1 &&
      EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 &&
      EVP_PKEY_CTX_set_signature_md(ctx, mdOf(alg)) == 1 &&
      EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                      signature.size(), reinterpret_cast<const unsigned char*>(digest.data()),
                      digest.size()) == 1;
  // A refusal leaves its reasons in the thread's error queue, where the TLS code of a later
  // download on this thread would take them for its own.
  if (!good) ERR_clear_error();
  return good;
}

// getrandom may fill fewer bytes than asked, so the loop advances by n. Interrupted calls are
// retried, and any other error returns false with buf only partly filled.
bool randomBytes(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    const ssize_t n = ::getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace plat
