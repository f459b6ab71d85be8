#pragma once
// The key that signs yt-dlp's releases: it signs the list of digests of each release's files
// (SHA2-256SUMS, detached signature SHA2-256SUMS.sig).
#include <string_view>

#include "tools/openpgp.h"

// Its fingerprint as gpg prints it, without the spaces.
inline constexpr std::string_view releaseKeyFingerprint =
    "AC0CBBE6848D6A873464AF4E57CF65933B5A7581";

// Its public-key packet (tag 6), byte for byte as yt-dlp publishes it.
std::string_view releaseKeyPacket();

// The key read from that packet, once.
const pgpKey& releaseKey();
