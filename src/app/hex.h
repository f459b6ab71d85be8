#pragma once
#include <cstddef>
#include <string>

// Lowercase hexadecimal of raw bytes, high nibble first.
inline std::string lowerHex(const unsigned char* bytes, std::size_t len) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * len);
  for (std::size_t i = 0; i < len; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

// ASCII letters lowered, every other byte kept: digests written in either case compare equal.
inline std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
