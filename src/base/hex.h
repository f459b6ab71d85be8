#pragma once
// Hexadecimal digits both ways, from one table.
#include <cstddef>
#include <string>

namespace hex {

// The digit of the low four bits of `v`, in lower or upper case.
inline char digit(unsigned v, bool upper = false) {
  static constexpr char table[] = "0123456789abcdef0123456789ABCDEF";
  return table[(v & 0xF) + (upper ? 16 : 0)];
}

// The value of a hexadecimal digit in either case, or -1 for any other byte.
inline int value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Lowercase hexadecimal of raw bytes, high nibble first.
inline std::string lower(const unsigned char* bytes, std::size_t len) {
  std::string out;
  out.reserve(2 * len);
  for (std::size_t i = 0; i < len; ++i) {
    out += digit(bytes[i] >> 4);
    out += digit(bytes[i]);
  }
  return out;
}

}  // namespace hex
