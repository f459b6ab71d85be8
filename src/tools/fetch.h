#pragma once
// Verified download of one file over HTTPS.
#include <string>

#include "base/error.h"
#include "tools/endpoints.h"

// Downloads `ep.url` into `dest` + ".tmp", hashing the bytes on the way, and renames it over
// `dest` only when the digest equals `ep.sha256`; a file that does not match is removed.
// `executable` sets the execute bits before the rename, so the file appears runnable at once.
// `caFile` replaces the system's trusted roots and is for tests only.
error fetch(const endpoint& ep, const std::string& dest, bool executable = false,
            const std::string& caFile = "");
