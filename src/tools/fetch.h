#pragma once
// Verified download of one file over HTTPS.
#include <functional>
#include <string>

#include "base/error.h"
#include "platform/https.h"
#include "tools/endpoints.h"
#include "tools/fileops.h"

struct fetchOptions {
  // Sets the execute bits before the rename, so the file appears runnable at once.
  bool executable = false;
  plat::httpsOptions https;
  // A large transfer reports its progress: `label` followed by " %40 (40/101 MB)", at most
  // every tenth of the whole, through `progress`.
  std::string label;
  std::function<void(const std::string&)> progress;
  fileOps* files = &realFiles();
};

// Downloads `ep.url` into `dest` + ".tmp", hashing the bytes on the way, and renames it over
// `dest` only when the digest equals `ep.sha256` and the file is written through to the disk.
// Whatever fails, or is stopped, the temporary file is removed: nothing half-written stays.
error fetch(const endpoint& ep, const std::string& dest, const fetchOptions& options = {});

// Downloads a small text (a list of digests, a signature) into memory; at most `limit` bytes.
result<std::string> fetchText(const std::string& url, const plat::httpsOptions& options,
                              std::size_t limit = 1 << 20);
