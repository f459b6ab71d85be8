#pragma once
// The relevance filter: whether a search hit is real music matching the query, and how high it
// ranks.
#include <cstdint>
#include <string_view>

struct filterResult {
  bool accepted = false;
  std::int64_t score = 0;  // 0 whenever the hit is rejected
};

// `artist` is the hit's artist or, where that is empty, its uploader; `query` is the user's text,
// trimmed but not normalised; `duration` is in seconds, 0 when unknown. Strict mode asks for
// every query word and keeps out junk titles and pieces longer than 15 minutes.
filterResult filterMusic(std::string_view title, std::string_view artist, std::string_view query,
                         bool strict, double duration);
