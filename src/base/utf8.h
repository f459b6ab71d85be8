#pragma once
// Strict UTF-8 decoding: overlong forms, surrogates and code points above U+10FFFF are invalid,
// and an invalid sequence counts as exactly one bad byte, so every invalid byte is seen once.
#include <cstddef>
#include <string>
#include <string_view>

namespace utf8 {

inline constexpr char32_t invalid = 0xFFFFFFFF;

struct rune {
  char32_t cp;       // the code point, or `invalid`
  std::size_t size;  // bytes consumed: 1 for an invalid byte
};

inline rune decode(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = b(0);
  if (c < 0x80) return {c, 1};
  const std::size_t left = s.size() - i;
  const auto cont = [&](std::size_t k, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return k < left && b(k) >= lo && b(k) <= hi;
  };
  if (c >= 0xC2 && c <= 0xDF) {
    if (cont(1)) return {char32_t(c & 0x1F) << 6 | (b(1) & 0x3F), 2};
  } else if (c >= 0xE0 && c <= 0xEF) {
    const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    if (cont(1, lo, hi) && cont(2))
      return {char32_t(c & 0x0F) << 12 | char32_t(b(1) & 0x3F) << 6 | (b(2) & 0x3F), 3};
  } else if (c >= 0xF0 && c <= 0xF4) {
    const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    if (cont(1, lo, hi) && cont(2) && cont(3))
      return {char32_t(c & 0x07) << 18 | char32_t(b(1) & 0x3F) << 12 | char32_t(b(2) & 0x3F) << 6 |
                  (b(3) & 0x3F),
              4};
  }
  return {invalid, 1};
}

inline void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += char(cp);
  } else if (cp < 0x800) {
    out += char(0xC0 | cp >> 6);
    out += char(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += char(0xE0 | cp >> 12);
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  } else {
    out += char(0xF0 | cp >> 18);
    out += char(0x80 | (cp >> 12 & 0x3F));
    out += char(0x80 | (cp >> 6 & 0x3F));
    out += char(0x80 | (cp & 0x3F));
  }
}

// Unicode White_Space (Unicode 15.0).
inline bool isWhiteSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Removes Unicode white space from both ends; invalid bytes are not white space.
inline std::string_view trimSpace(std::string_view s) {
  std::size_t b = 0;
  while (b < s.size()) {
    rune r = decode(s, b);
    if (r.cp == invalid || !isWhiteSpace(r.cp)) break;
    b += r.size;
  }
  std::size_t e = s.size();
  while (e > b) {
    // Step back to the start of the last sequence.
    std::size_t k = e - 1;
    while (k > b && e - k < 4 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
    rune r = decode(s, k);
    if (r.cp == invalid || k + r.size != e) {
      break;
    }
    if (!isWhiteSpace(r.cp)) break;
    e = k;
  }
  return s.substr(b, e - b);
}

}  // namespace utf8
