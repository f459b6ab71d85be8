#pragma once
// What provisioning reads about a yt-dlp release: its tag, the signed list of digests that comes
// with it, and the time of the last check, all from text that arrived over the network or from
// our own record, and so checked strictly before any of it names a file or an address.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// A release tag is a date, "2026.12.01", optionally followed by ".N" for a second release that day.
bool validTag(std::string_view tag);
// Orders two valid tags by their numbers: negative, zero or positive.
int compareTags(std::string_view a, std::string_view b);

// The tag at the end of a "…/releases/tag/<tag>" address; nullopt for anything else.
std::optional<std::string> tagOfLatest(std::string_view location);
// The tag in a "…/releases/download/<tag>/<file>" address; nullopt for anything else.
std::optional<std::string> tagOfDownload(std::string_view url);

// The digest a "sha256sum" list gives for `name` ("<64 hex>  <name>" or "<64 hex> *<name>"), in
// lower case; nullopt when the name is not listed or listed twice.
std::optional<std::string> listedDigest(std::string_view list, std::string_view name);

// RFC 3339 in UTC to the second, "2026-12-16T17:30:00Z", and back (only that form).
std::string rfc3339(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> parseRfc3339(std::string_view text);
