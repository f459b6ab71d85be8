// The signature check of yt-dlp's release list, against signatures that gpg made at build time
// (tests/helpers/make-openpgp-fixtures.py, which has gpgv judge each one first) and against the
// embedded release key.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/hex.h"
#include "platform/digest.h"
#include "platform/paths.h"
#include "support/support.h"
#include "tools/openpgp.h"
#include "tools/release-key.h"

namespace {

using testing_support::readFile;

std::string fixture(const std::string& name) {
  const std::string path = paths::join(OPENPGP_FIXTURES, name);
  EXPECT_TRUE(testing_support::fileExists(path)) << path;
  return readFile(path);
}

pgpKey keyOf(const std::string& letter) {
  const auto key = readPublicKey(fixture("key-" + letter + ".pkt"));
  EXPECT_FALSE(key.err) << letter << ": " << key.err.text;
  return key.value;
}

std::string upperHex(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) out += {hex::digit(c >> 4, true), hex::digit(c, true)};
  return out;
}

// An old-format packet header with a two-byte length, as gpg writes keys and signatures.
std::string oldPacket(unsigned tag, const std::string& body) {
  return std::string{char(0x80 | tag << 2 | 1), char(body.size() >> 8), char(body.size() & 0xFF)} +
         body;
}

TEST(ReleaseKey, EmbeddedPacketIsThePublishedKey) {
  const std::string_view packet = releaseKeyPacket();
  ASSERT_EQ(packet.size(), 528u);
  ASSERT_EQ(static_cast<unsigned char>(packet[0]), 0x99);  // tag 6, two-byte length
  // The fingerprint computed here, apart from the reader: SHA-1 over 0x99, length, body.
  plat::hasher sha1(plat::hashAlg::sha1);
  sha1.update(packet.data(), packet.size());
  EXPECT_EQ(upperHex(sha1.digest()), releaseKeyFingerprint);

  const auto key = readPublicKey(packet);
  ASSERT_FALSE(key.err) << key.err.text;
  EXPECT_EQ(upperHex(key.value.fingerprint), releaseKeyFingerprint);
  EXPECT_EQ(key.value.modulus.size(), 512u);  // RSA 4096
  EXPECT_EQ(key.value.exponent, std::string("\x01\x00\x01", 3));
  EXPECT_EQ(releaseKey().fingerprint, key.value.fingerprint);
  EXPECT_EQ(releaseKey().modulus, key.value.modulus);
}

// Each fixture with the key it is checked with and the reason of its refusal ("" to accept).
struct sigCase {
  const char* name;
  const char* key;
  const char* why;
};

const sigCase sigCases[] = {
    {"good-sha256", "a", ""},
    {"good-sha512", "a", ""},
    {"good-new-header", "a", ""},
    {"good-notation", "a", ""},       // a subpacket it does not know, not critical
    {"good-long-unhashed", "a", ""},  // two- and five-byte subpacket lengths
    {"good-short-value", "c", ""},    // an RSA value shorter than the modulus
    {"empty", "a", "signature is empty"},
    {"armored", "a", "ASCII-armored"},
    {"truncated", "a", "is truncated: its packet announces"},
    {"two-signatures", "a", "exactly one packet"},
    {"partial-length", "a", "partial body length"},
    {"bad-hashed-length", "a", "hashed subpacket area runs past"},
    {"bad-subpacket-length", "a", "subpacket of the hashed area runs past"},
    {"zero-subpacket-length", "a", "subpacket of the unhashed area has no type"},
    {"version-3", "a", "version 3; only version 4"},
    {"text-mode", "a", "type 0x01 (canonical text)"},
    {"sha1", "a", "hash algorithm 2 (SHA-1)"},
    {"ed25519", "a", "public-key algorithm 22"},
    {"critical-notation", "a", "critical hashed subpacket 20"},
    {"no-creation-time", "a", "no creation time"},
    {"other-key", "a", "issuer fingerprint"},
    {"other-key", "b", ""},  // the same signature with its own key
    {"issuer-id-mismatch", "a", "issuer key id 0000000000000001"},
    {"other-data", "a", "made over other data"},
    {"flipped-value", "a", "RSA signature does not verify"},
};

void PrintTo(const sigCase& c, std::ostream* os) { *os << c.name << " checked with key " << c.key; }

class signatureFixture : public testing::TestWithParam<sigCase> {};

TEST_P(signatureFixture, VerdictAndReason) {
  const sigCase& c = GetParam();
  const error e =
      verifyDetached(keyOf(c.key), fixture(std::string(c.name) + ".sig"), fixture("sums.txt"));
  if (*c.why == '\0') {
    EXPECT_FALSE(e) << e.text;
  } else {
    ASSERT_TRUE(e);
    EXPECT_NE(e.text.find(c.why), std::string::npos) << e.text;
  }
}

INSTANTIATE_TEST_SUITE_P(Gpg, signatureFixture, testing::ValuesIn(sigCases),
                         [](const testing::TestParamInfo<sigCase>& p) {
                           std::string name = std::string(p.param.name) + "_" + p.param.key;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST(Signature, RefusedOverOtherBytesAndWithAnotherModulus) {
  const std::string good = fixture("good-sha256.sig"), sums = fixture("sums.txt");
  EXPECT_TRUE(verifyDetached(keyOf("a"), good, sums + "\n"));
  EXPECT_TRUE(verifyDetached(keyOf("a"), good, ""));
  // Key B's numbers under key A's fingerprint: only the RSA check itself can tell.
  pgpKey forged = keyOf("b");
  forged.fingerprint = keyOf("a").fingerprint;
  const error e = verifyDetached(forged, good, sums);
  ASSERT_TRUE(e);
  EXPECT_NE(e.text.find("RSA signature does not verify"), std::string::npos) << e.text;
  EXPECT_TRUE(verifyDetached(pgpKey{}, good, sums));  // no key at all
}

// Outside the unhashed area, which the signature does not cover and which anyone may change,
// every single changed bit of a good signature is refused.
TEST(Signature, EveryChangedBitOutsideTheUnhashedAreaIsRefused) {
  const std::string good = fixture("good-sha256.sig"), sums = fixture("sums.txt");
  const pgpKey key = keyOf("a");
  ASSERT_FALSE(verifyDetached(key, good, sums));
  ASSERT_EQ(static_cast<unsigned char>(good[0]), 0x89);  // old header, two-byte length
  auto be16 = [&](std::size_t at) {
    return static_cast<unsigned char>(good[at]) << 8 | static_cast<unsigned char>(good[at + 1]);
  };
  const std::size_t unhashedStart = 3 + 4 + 2 + be16(3 + 4) + 2;
  const std::size_t unhashedEnd = unhashedStart + be16(unhashedStart - 2);
  ASSERT_LT(unhashedEnd, good.size());
  int accepted = 0;
  for (std::size_t i = 0; i < good.size(); ++i) {
    if (i >= unhashedStart && i < unhashedEnd) continue;
    for (int bit = 0; bit < 8; ++bit) {
      std::string changed = good;
      changed[i] = static_cast<char>(changed[i] ^ (1 << bit));
      if (!verifyDetached(key, changed, sums)) {
        ++accepted;
        ADD_FAILURE() << "accepted with bit " << bit << " of byte " << i << " changed";
      }
    }
  }
  EXPECT_EQ(accepted, 0);
}

TEST(Signature, EveryPrefixIsRefused) {
  const std::string good = fixture("good-sha512.sig"), sums = fixture("sums.txt");
  const pgpKey key = keyOf("a");
  for (std::size_t n = 0; n < good.size(); ++n)
    EXPECT_TRUE(verifyDetached(key, good.substr(0, n), sums)) << n;
}

TEST(PublicKey, ReadsOldAndNewHeaders) {
  const std::string packet = fixture("key-a.pkt");
  const auto old = readPublicKey(packet);
  ASSERT_FALSE(old.err) << old.err.text;
  EXPECT_EQ(old.value.modulus.size(), 256u);
  EXPECT_EQ(old.value.fingerprint.size(), 20u);
  const std::string body = packet.substr(3);
  // New header, two-byte length (192 to 8383).
  const std::size_t n = body.size() - 192;
  const auto fresh =
      readPublicKey(std::string{char(0xC6), char(192 + (n >> 8)), char(n & 0xFF)} + body);
  ASSERT_FALSE(fresh.err) << fresh.err.text;
  EXPECT_EQ(fresh.value.fingerprint, old.value.fingerprint);
  EXPECT_EQ(fresh.value.modulus, old.value.modulus);
  EXPECT_NE(keyOf("b").fingerprint, old.value.fingerprint);
}

TEST(PublicKey, RefusesWhatIsNotOneVersion4RsaKey) {
  const std::string packet = fixture("key-a.pkt");
  const std::string body = packet.substr(3);
  auto edited = [&](std::size_t at, char to) {
    std::string b = body;
    b[at] = to;
    return oldPacket(6, b);
  };
  // The modulus MPI starts at body offset 6; its value at 8.
  std::string zeroLed = body.substr(0, 6) + "\x08\x08" + '\0' + body.substr(8);  // 2056 bits
  std::string wrongBits = body;
  wrongBits[6] = 0x07, wrongBits[7] = '\xFF';  // 2047 bits for a 2048-bit value
  const struct {
    const char* what;
    std::string packet, why;
  } cases[] = {
      {"empty", "", "public key is empty"},
      {"armored", "-----BEGIN PGP PUBLIC KEY BLOCK-----\n", "ASCII-armored"},
      {"truncated", packet.substr(0, packet.size() - 1), "is truncated"},
      {"trailing", packet + '\0', "exactly one packet"},
      {"whole export", fixture("keyring-a.gpg"), "exactly one packet"},
      {"signature", fixture("good-sha256.sig"), "tag 2, not 6"},
      {"indeterminate", std::string(1, char(0x9B)) + body, "indeterminate length"},
      {"version 3", edited(0, 3), "version 3"},
      {"DSA", edited(5, 17), "algorithm 17"},
      {"Ed25519", fixture("key-e.pkt"), "algorithm 22"},
      {"leading zero", oldPacket(6, zeroLed), "bit count (2056)"},
      {"bit count", oldPacket(6, wrongBits), "bit count (2047)"},
      {"after exponent", oldPacket(6, body + '\x01'), "1 bytes after its exponent"},
      {"short exponent", oldPacket(6, body.substr(0, body.size() - 1)), "exponent is truncated"},
  };
  for (const auto& c : cases) {
    const auto key = readPublicKey(c.packet);
    ASSERT_TRUE(key.err) << c.what;
    EXPECT_NE(key.err.text.find(c.why), std::string::npos) << c.what << ": " << key.err.text;
  }
}

// What the OpenPGP reader passes on is checked once more by the system: malformed numbers are a
// plain refusal, never a crash or a success.
TEST(RsaVerify, RefusesMalformedInput) {
  const pgpKey key = keyOf("a");
  const std::string digest(32, '\x5A'), sig(key.modulus.size(), '\x01');
  const struct {
    const char* what;
    std::string modulus, exponent, digest, signature;
    plat::hashAlg alg;
  } cases[] = {
      {"no modulus", "", key.exponent, digest, "", plat::hashAlg::sha256},
      {"no exponent", key.modulus, "", digest, sig, plat::hashAlg::sha256},
      {"digest of another size", key.modulus, key.exponent, digest, sig, plat::hashAlg::sha512},
      {"short signature", key.modulus, key.exponent, digest, sig.substr(1), plat::hashAlg::sha256},
      {"long signature", key.modulus, key.exponent, digest, sig + '\x01', plat::hashAlg::sha256},
      {"signature not below the modulus", key.modulus, key.exponent, digest,
       std::string(key.modulus.size(), '\xFF'), plat::hashAlg::sha256},
      {"wrong signature", key.modulus, key.exponent, digest, sig, plat::hashAlg::sha256},
      {"even modulus", key.modulus.substr(0, key.modulus.size() - 1) + '\x02', key.exponent, digest,
       sig, plat::hashAlg::sha256},
  };
  for (const auto& c : cases)
    EXPECT_FALSE(plat::rsaVerify(c.modulus, c.exponent, c.alg, c.digest, c.signature)) << c.what;
}

}  // namespace
