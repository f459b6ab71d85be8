// A strict reader of the two packets a signature check needs, and the check itself. It reads
// outside input (a downloaded signature), so every length is checked against what is left before
// it is used.
#include "tools/openpgp.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "base/hex.h"
#include "platform/digest.h"

namespace {

constexpr unsigned tagSignature = 2, tagPublicKey = 6;
constexpr unsigned subCreationTime = 2, subIssuerKeyId = 16, subIssuerFingerprint = 33;

std::string upperHex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    out += hex::digit(c >> 4, true);
    out += hex::digit(c, true);
  }
  return out;
}

// Bytes taken from the front of a view; every step fails rather than read past its end.
struct reader {
  std::string_view rest;

  bool take(std::size_t n, std::string_view& out) {
    if (rest.size() < n) return false;
    out = rest.substr(0, n);
    rest.remove_prefix(n);
    return true;
  }
  // A big-endian unsigned number of `n` (at most 4) bytes.
  bool number(std::size_t n, std::uint32_t& v) {
    std::string_view b;
    if (!take(n, b)) return false;
    v = 0;
    for (unsigned char c : b) v = v << 8 | c;
    return true;
  }
};

// The body of the one packet that `in` must be, with tag `tag`.
result<std::string_view> onePacket(std::string_view in, unsigned tag, const char* what) {
  const std::string head = std::string("the ") + what + " ";
  if (in.empty()) return {{}, error::of(head + "is empty")};
  if (in.substr(0, 5) == "-----")
    return {{}, error::of(head + "is ASCII-armored; a binary OpenPGP packet was expected")};
  reader r{in};
  std::uint32_t first = 0, len = 0, got = 0;
  r.number(1, first);
  if (!(first & 0x80))
    return {{},
            error::of(head + "is not an OpenPGP packet (first byte 0x" + upperHex(in.substr(0, 1)) +
                      ")")};
  bool ok = true;
  if (first & 0x40) {  // new header: tag in six bits, a length of one, two or five bytes
    got = first & 0x3F;
    std::uint32_t o1 = 0, o2 = 0;
    ok = r.number(1, o1);
    if (ok && o1 < 192) {
      len = o1;
    } else if (ok && o1 < 224) {
      ok = r.number(1, o2);
      len = ((o1 - 192) << 8) + o2 + 192;
    } else if (ok && o1 == 255) {
      ok = r.number(4, len);
    } else if (ok) {
      return {{}, error::of(head + "has a partial body length, which no signature or key uses")};
    }
  } else {  // old header: tag in four bits, then a length of one, two or four bytes
    got = (first >> 2) & 0x0F;
    const unsigned kind = first & 3;
    if (kind == 3) return {{}, error::of(head + "has an indeterminate length")};
    ok = r.number(kind == 0 ? 1 : kind == 1 ? 2 : 4, len);
  }
  if (!ok) return {{}, error::of(head + "is truncated inside its packet header")};
  if (got != tag)
    return {{},
            error::of(head + "is a packet of tag " + std::to_string(got) + ", not " +
                      std::to_string(tag))};
  std::string_view body;
  if (!r.take(len, body))
    return {{},
            error::of(head + "is truncated: its packet announces " + std::to_string(len) +
                      " bytes, " + std::to_string(r.rest.size()) + " follow")};
  if (!r.rest.empty())
    return {{},
            error::of(head + "is followed by " + std::to_string(r.rest.size()) +
                      " more bytes; exactly one packet was expected")};
  return {body, error::none()};
}

// A multiprecision integer: two bytes of bit count, then the big-endian value without leading
// zero bytes, its top bit where the count says.
error readMpi(reader& r, std::string_view& value, const char* what) {
  std::uint32_t bits = 0;
  const std::string head = std::string("the ") + what + " ";
  if (!r.number(2, bits) || !r.take((bits + 7) / 8, value)) return error::of(head + "is truncated");
  if (bits == 0) return error::of(head + "is empty");
  unsigned top = static_cast<unsigned char>(value.front()), topBits = 0;
  for (; top; top >>= 1) ++topBits;
  if (topBits != (bits - 1) % 8 + 1)
    return error::of(head + "has a bit count (" + std::to_string(bits) +
                     ") that does not match its value");
  return error::none();
}

bool isRsa(unsigned alg) { return alg == 1 || alg == 3; }  // RSA, RSA sign-only

// What the subpackets of a signature say that the check uses.
struct subpacketFacts {
  bool created = false;  // a creation time among the hashed subpackets
  std::vector<std::string_view> keyIds, fingerprints;  // every issuer named, either area
};

// Reads one subpacket area; `hashed` tells whether the signature covers it.
error readSubpackets(std::string_view area, bool hashed, subpacketFacts& facts) {
  const std::string where = hashed ? "hashed" : "unhashed";
  reader r{area};
  while (!r.rest.empty()) {
    std::uint32_t o1 = 0, o2 = 0, len = 0;
    bool ok = r.number(1, o1);
    if (o1 < 192) {
      len = o1;
    } else if (o1 < 255) {
      ok = r.number(1, o2);
      len = ((o1 - 192) << 8) + o2 + 192;
    } else {
      ok = r.number(4, len);
    }
    std::string_view sub;
    if (!ok || !r.take(len, sub))
      return error::of("a subpacket of the " + where + " area runs past its end");
    if (sub.empty()) return error::of("a subpacket of the " + where + " area has no type");
    const unsigned type = static_cast<unsigned char>(sub[0]) & 0x7F;
    const bool critical = static_cast<unsigned char>(sub[0]) & 0x80;
    const std::string_view data = sub.substr(1);
    const std::string name = where + " subpacket " + std::to_string(type);
    if (type == subCreationTime) {
      if (data.size() != 4) return error::of("the " + name + " (creation time) is malformed");
      facts.created = facts.created || hashed;
    } else if (type == subIssuerKeyId) {
      if (data.size() != 8) return error::of("the " + name + " (issuer key id) is malformed");
      facts.keyIds.push_back(data);
    } else if (type == subIssuerFingerprint) {
      if (data.empty() || (data[0] == 4 && data.size() != 21))
        return error::of("the " + name + " (issuer fingerprint) is malformed");
      facts.fingerprints.push_back(data);
    } else if (critical && hashed) {
      // The signer asked for this to be understood; a reader that does not must refuse.
      return error::of("the critical " + name + " is not understood");
    }
  }
  return error::none();
}

}  // namespace

result<pgpKey> readPublicKey(std::string_view packet) {
  const auto body = onePacket(packet, tagPublicKey, "public key");
  if (body.err) return {{}, body.err};
  reader r{body.value};
  std::uint32_t version = 0, created = 0, alg = 0;
  if (!r.number(1, version) || version != 4)
    return {{},
            error::of("the public key has version " + std::to_string(version) +
                      "; version 4 was expected")};
  if (!r.number(4, created) || !r.number(1, alg))
    return {{}, error::of("the public key is truncated")};
  if (!isRsa(alg))
    return {{},
            error::of("the public key has algorithm " + std::to_string(alg) +
                      "; an RSA key was expected")};
  std::string_view n, e;
  if (error err = readMpi(r, n, "key's modulus")) return {{}, err};
  if (error err = readMpi(r, e, "key's exponent")) return {{}, err};
  if (!r.rest.empty())
    return {{},
            error::of("the public key has " + std::to_string(r.rest.size()) +
                      " bytes after its exponent")};
  // The fingerprint hashes the body behind a header of fixed shape, whatever header it came in.
  const std::size_t size = body.value.size();
  if (size > 0xFFFF) return {{}, error::of("the public key is too long for a version 4 key")};
  const unsigned char head[3] = {0x99, static_cast<unsigned char>(size >> 8),
                                 static_cast<unsigned char>(size)};
  plat::hasher sha1(plat::hashAlg::sha1);
  sha1.update(head, sizeof head);
  sha1.update(body.value.data(), size);
  pgpKey key{std::string(n), std::string(e), sha1.digest()};
  if (key.fingerprint.size() != 20)
    return {{}, error::of("the system could not compute the key's fingerprint")};
  return {std::move(key), error::none()};
}

error verifyDetached(const pgpKey& key, std::string_view signature, std::string_view data) {
  const auto body = onePacket(signature, tagSignature, "signature");
  if (body.err) return body.err;
  reader r{body.value};
  std::uint32_t version = 0, type = 0, pkAlg = 0, hashId = 0, hashedLen = 0, unhashedLen = 0;
  if (!r.number(1, version)) return error::of("the signature packet is empty");
  if (version != 4)
    return error::of("the signature has version " + std::to_string(version) +
                     "; only version 4 is accepted");
  std::string_view hashed, unhashed, prefix, value;
  if (!r.number(1, type) || !r.number(1, pkAlg) || !r.number(1, hashId))
    return error::of("the signature is truncated");
  if (type != 0)
    return error::of("the signature has type 0x" + upperHex(std::string(1, char(type))) +
                     (type == 1 ? " (canonical text)" : "") +
                     "; a signature of a binary document (0x00) was expected");
  if (!isRsa(pkAlg))
    return error::of("the signature was made with public-key algorithm " + std::to_string(pkAlg) +
                     "; an RSA signature was expected");
  std::optional<plat::hashAlg> alg;
  if (hashId == 8) alg = plat::hashAlg::sha256;
  if (hashId == 10) alg = plat::hashAlg::sha512;
  if (!alg)
    return error::of("the signature uses hash algorithm " + std::to_string(hashId) +
                     (hashId == 2 ? " (SHA-1)" : "") + "; only SHA-256 and SHA-512 are accepted");
  if (!r.number(2, hashedLen) || !r.take(hashedLen, hashed))
    return error::of("the signature's hashed subpacket area runs past the packet");
  const std::size_t hashedPart = 6 + hashedLen;  // version to the end of the hashed subpackets
  if (!r.number(2, unhashedLen) || !r.take(unhashedLen, unhashed))
    return error::of("the signature's unhashed subpacket area runs past the packet");
  if (!r.take(2, prefix)) return error::of("the signature is truncated before its hash prefix");
  if (error err = readMpi(r, value, "signature's RSA value")) return err;
  if (!r.rest.empty())
    return error::of("the signature has " + std::to_string(r.rest.size()) +
                     " bytes after its RSA value");

  subpacketFacts facts;
  if (error err = readSubpackets(hashed, true, facts)) return err;
  if (error err = readSubpackets(unhashed, false, facts)) return err;
  if (!facts.created)
    return error::of("the signature has no creation time among its hashed subpackets");
  for (std::string_view fp : facts.fingerprints)
    if (fp.substr(1) != key.fingerprint)
      return error::of("the signature names the issuer fingerprint " + upperHex(fp.substr(1)) +
                       (fp[0] == 4 ? ""
                                   : " (key version " +
                                         std::to_string(static_cast<unsigned char>(fp[0])) + ")") +
                       ", not the key's " + upperHex(key.fingerprint));
  const std::string_view ownId =
      key.fingerprint.size() == 20 ? std::string_view(key.fingerprint).substr(12) : "";
  for (std::string_view id : facts.keyIds)
    if (id != ownId)
      return error::of("the signature names the issuer key id " + upperHex(id) +
                       ", not the key's " + upperHex(ownId));

  // The digest covers the data, the signature's hashed part and a trailer that repeats the
  // version and gives the hashed part's length.
  plat::hasher h(*alg);
  h.update(data.data(), data.size());
  h.update(body.value.data(), hashedPart);
  const unsigned char trailer[6] = {4,
                                    0xFF,
                                    static_cast<unsigned char>(hashedPart >> 24),
                                    static_cast<unsigned char>(hashedPart >> 16),
                                    static_cast<unsigned char>(hashedPart >> 8),
                                    static_cast<unsigned char>(hashedPart)};
  h.update(trailer, sizeof trailer);
  const std::string digest = h.digest();
  if (digest.size() != plat::digestSize(*alg))
    return error::of("the system could not compute the digest");
  if (digest.compare(0, 2, prefix) != 0)
    return error::of("the signature was made over other data (its hash prefix differs)");

  // The value drops its leading zero bytes; PKCS #1 wants it as long as the modulus.
  std::string_view modulus = key.modulus;
  while (!modulus.empty() && modulus.front() == '\0') modulus.remove_prefix(1);
  if (value.size() > modulus.size())
    return error::of("the signature's RSA value is longer than the key's modulus");
  const std::string padded = std::string(modulus.size() - value.size(), '\0') + std::string(value);
  if (!plat::rsaVerify(modulus, key.exponent, *alg, digest, padded))
    return error::of("the RSA signature does not verify with the key " + upperHex(key.fingerprint));
  return error::none();
}
