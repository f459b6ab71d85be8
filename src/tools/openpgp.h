#pragma once
// Detached OpenPGP signatures (RFC 4880) made with an RSA key, the way yt-dlp signs the list of
// digests of each release. The reader takes the one shape such a signature has and refuses
// anything else with its reason; the RSA arithmetic is the system's (plat::rsaVerify).
#include <string>
#include <string_view>

#include "base/error.h"

// An RSA public key of OpenPGP version 4.
struct pgpKey {
  std::string modulus, exponent;  // big-endian, without leading zero bytes
  std::string fingerprint;        // 20 raw bytes: SHA-1 over 0x99, the body's length, the body
};

// Reads exactly one public-key packet (tag 6, old or new header): version 4, algorithm RSA (1 or
// 3), well-formed MPIs, nothing after them or after the packet.
result<pgpKey> readPublicKey(std::string_view packet);

// Succeeds when `signature` is exactly one binary detached signature packet (tag 2, old or new
// header) by `key` over `data`: version 4, type binary document (0x00), RSA, SHA-256 or SHA-512,
// a creation time among its hashed subpackets, no critical subpacket there that this reader does
// not understand, any issuer key id or issuer fingerprint naming `key`, and an RSA signature that
// verifies. Anything else, armor included, is refused with an error that says why (in English;
// callers put it after a line of their own).
error verifyDetached(const pgpKey& key, std::string_view signature, std::string_view data);
