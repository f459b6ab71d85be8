// Digests of the platform layer: SHA-256 and the hashers of the signature check.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "base/hex.h"
#include "platform/digest.h"
#include "support/support.h"

namespace {

using namespace testing_support;

// digestOf must give the lower-case hex SHA-256 of "abc".
TEST(Sha256, KnownVector) {
  EXPECT_EQ(digestOf("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The empty input is included, since a hash of no data still has a fixed digest.
TEST(Digest, Sha256OfKnownInputs) {
  const struct {
    std::string in, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const auto& c : cases) {
    plat::sha256 h;
    h.update(c.in.data(), c.in.size());
    EXPECT_EQ(h.hex(), c.hex);
  }
  // Two updates of "a" and "bc" must match the single update of "abc" above.
  plat::sha256 pieces;  // pieces digest like the whole
  pieces.update("a", 1);
  pieces.update("bc", 2);
  EXPECT_EQ(pieces.hex(), cases[1].hex);
}

// digest() returns raw bytes, so it is turned into lower-case hex before comparing, and its length
// must match digestSize.
TEST(Digest, HasherOfEachAlgorithm) {
  auto hexOf = [](const std::string& raw) {
    return hex::lower(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
  };
  const struct {
    plat::hashAlg alg;
    std::string abc;
  } cases[] = {
      {plat::hashAlg::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {plat::hashAlg::sha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {plat::hashAlg::sha512,
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3f"
       "eebbd454d4423643ce80e2a9ac94fa54ca49f"},
  };
  for (const auto& c : cases) {
    plat::hasher h(c.alg);
    h.update("a", 1);  // pieces digest like the whole
    // An update of zero bytes must change nothing.
    h.update("", 0);
    h.update("bc", 2);
    const std::string d = h.digest();
    EXPECT_EQ(d.size(), plat::digestSize(c.alg));
    EXPECT_EQ(hexOf(d), c.abc);
    h.update("more", 4);  // the digest is final
    EXPECT_EQ(h.digest(), d);
  }
  // Longer than a hash block, in uneven pieces.
  const std::string million(1000000, 'a');
  plat::hasher h(plat::hashAlg::sha1);
  for (std::size_t at = 0; at < million.size(); at += 777)
    h.update(million.data() + at, std::min<std::size_t>(777, million.size() - at));
  EXPECT_EQ(hexOf(h.digest()), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

}  // namespace
