#pragma once
// Byte-wise helpers for protocol text (header names, media types, digests, file suffixes), where
// only ASCII letters have a case and only the named blanks count. Text a user reads or types goes
// through utf8.h instead.
#include <string>
#include <string_view>

namespace ascii {

inline char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// ASCII letters lowered, every other byte kept.
inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// `s` without the bytes of `blanks` at either end.
inline std::string_view trim(std::string_view s, std::string_view blanks = " \t\r\n") {
  const std::size_t b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// Whether `s` ends with `suffix`, ASCII letters compared in either case.
inline bool endsWithNoCase(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s.remove_prefix(s.size() - suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i)
    if (lower(s[i]) != lower(suffix[i])) return false;
  return true;
}

}  // namespace ascii
