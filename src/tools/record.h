#pragma once
// The record of what provisioning placed in the tools folder ("provisioned.json"), so that a later
// run can tell a file of its own, still exactly as placed, from one the user put there or changed.
#include <map>
#include <string>

#include "base/error.h"
#include "tools/fileops.h"

struct placement {
  std::string url;     // the address the file came from (for an unpacked file, its archive's)
  std::string sha256;  // digest of the file as placed, 64 lowercase hexadecimal digits
  // For a program unpacked with its folder: the digest of the archive it came from, which is
  // what a release's signed list names. Empty otherwise.
  std::string archive;
  // When the release it came from was last confirmed the newest, RFC 3339 UTC; empty if never.
  std::string checked;
};

// By file name in the tools folder ("yt-dlp.exe", "ffprobe.exe", ...).
using placements = std::map<std::string, placement>;

inline constexpr const char* recordName = "provisioned.json";

// The record in `dir`. One that is missing, unreadable or malformed reads as empty: it can only
// make a run leave a file alone, never make the run fail.
placements readRecord(const std::string& dir);

// Writes the record through a temporary file and a rename, so a reader never sees half of one.
error writeRecord(const std::string& dir, const placements& record, fileOps& files = realFiles());

// SHA-256 of a file's bytes as 64 lowercase hexadecimal digits.
result<std::string> fileDigest(const std::string& path);
