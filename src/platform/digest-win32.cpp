// Digests and RSA signature checks through Windows' CNG (BCrypt), which every supported Windows
// has.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/scope.h"
#include "platform/digest.h"

namespace plat {

namespace {

// Each hashAlg maps to its CNG algorithm name, used both to open a hash provider and, in
// rsaVerify, to name the hash in the PKCS#1 padding info.
LPCWSTR algorithmOf(hashAlg alg) {
  switch (alg) {
    case hashAlg::sha1: return BCRYPT_SHA1_ALGORITHM;
    case hashAlg::sha256: return BCRYPT_SHA256_ALGORITHM;
    case hashAlg::sha512: return BCRYPT_SHA512_ALGORITHM;
  }
  return nullptr;
}

// BCrypt takes its input through non-const pointers but does not write to it.
PUCHAR input(std::string_view s) { return reinterpret_cast<PUCHAR>(const_cast<char*>(s.data())); }

}  // namespace

// ok turns false at the first failed CNG call and stays false; done, set by the first digest(),
// freezes both later updates and the returned bytes.
struct hasher::impl {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::size_t size = 0;
  bool ok = false;
  bool done = false;
  std::string result;
  ~impl() {
    if (hash) BCryptDestroyHash(hash);
    if (alg) BCryptCloseAlgorithmProvider(alg, 0);
  }
};

hasher::hasher(hashAlg alg) : impl_(std::make_unique<impl>()) {
  impl_->size = digestSize(alg);
  // The hash object is created only if the provider opened; either failure leaves ok false, so
  // update does nothing and digest returns an empty string.
  impl_->ok =
      BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&impl_->alg, algorithmOf(alg), nullptr, 0)) &&
      BCRYPT_SUCCESS(BCryptCreateHash(impl_->alg, &impl_->hash, nullptr, 0, nullptr, 0, 0));
}

hasher::~hasher() = default;

void hasher::update(const void* data, std::size_t len) {
  auto* p = static_cast<const char*>(data);
  while (impl_->ok && !impl_->done && len > 0) {
    // BCryptHashData takes a ULONG length, so input goes in pieces of at most 2^30 bytes: 3 GiB
    // becomes three calls of 1 GiB each.
    const ULONG chunk = len > (1u << 30) ? (1u << 30) : static_cast<ULONG>(len);
    impl_->ok = BCRYPT_SUCCESS(BCryptHashData(impl_->hash, input({p, chunk}), chunk, 0));
    p += chunk;
    len -= chunk;
  }
}

std::string hasher::digest() {
  if (impl_->done) return impl_->result;
  impl_->done = true;
  std::string md(impl_->size, '\0');
  if (impl_->ok && BCRYPT_SUCCESS(BCryptFinishHash(impl_->hash, reinterpret_cast<PUCHAR>(md.data()),
                                                   static_cast<ULONG>(md.size()), 0)))
    impl_->result = std::move(md);
  return impl_->result;
}

// Leading zero bytes are stripped first, so the key length, the bit length and the required
// signature length all come from the significant modulus bytes.
bool rsaVerify(std::string_view modulus, std::string_view exponent, hashAlg alg,
               std::string_view digest, std::string_view signature) {
  while (!modulus.empty() && modulus.front() == '\0') modulus.remove_prefix(1);
  while (!exponent.empty() && exponent.front() == '\0') exponent.remove_prefix(1);
  // 16384 bits are the most either system takes.
  if (modulus.empty() || modulus.size() > 2048 || exponent.empty() ||
      exponent.size() > modulus.size() || digest.size() != digestSize(alg) ||
      signature.size() != modulus.size())
    return false;

  // The public key blob: its header, then the exponent and the modulus, both big-endian.
  BCRYPT_RSAKEY_BLOB head{};
  head.Magic = BCRYPT_RSAPUBLIC_MAGIC;
  // BitLength is the bit count of the first, nonzero byte plus eight per later byte: 256 bytes
  // starting 0xC3 give 8*255+8 = 2048, and starting 0x01 give 2041.
  unsigned top = static_cast<unsigned char>(modulus.front());
  ULONG topBits = 0;
  for (; top; top >>= 1) ++topBits;
  head.BitLength = static_cast<ULONG>(8 * (modulus.size() - 1)) + topBits;
  head.cbPublicExp = static_cast<ULONG>(exponent.size());
  head.cbModulus = static_cast<ULONG>(modulus.size());
  std::vector<unsigned char> blob(sizeof head + exponent.size() + modulus.size());
  std::memcpy(blob.data(), &head, sizeof head);
  std::memcpy(blob.data() + sizeof head, exponent.data(), exponent.size());
  std::memcpy(blob.data() + sizeof head + exponent.size(), modulus.data(), modulus.size());

  BCRYPT_ALG_HANDLE provider = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  scopeExit close([&] {
    if (key) BCryptDestroyKey(key);
    if (provider) BCryptCloseAlgorithmProvider(provider, 0);
  });
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&provider, BCRYPT_RSA_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(BCryptImportKeyPair(provider, nullptr, BCRYPT_RSAPUBLIC_BLOB, &key,
                                          blob.data(), static_cast<ULONG>(blob.size()), 0)))
    return false;
  // digest is the precomputed hash; the algorithm name tells CNG which DigestInfo to expect inside
  // the PKCS#1 v1.5 padding.
  BCRYPT_PKCS1_PADDING_INFO padding{algorithmOf(alg)};
  return BCryptVerifySignature(key, &padding, input(digest), static_cast<ULONG>(digest.size()),
                               input(signature), static_cast<ULONG>(signature.size()),
                               BCRYPT_PAD_PKCS1) == 0;  // STATUS_SUCCESS
}

// BCryptGenRandom takes a ULONG count, so the buffer is filled in pieces of at most 2^30 bytes; a
// zero length returns true without any call.
bool randomBytes(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  while (len > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(len, 1u << 30));
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, p, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
      return false;
    p += chunk;
    len -= chunk;
  }
  return true;
}

}  // namespace plat
