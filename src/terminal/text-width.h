#pragma once
// Text on the terminal: what may reach the screen, and how many columns it takes.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace term {

// The text as it may reach the screen: C0 and C1 controls removed, whole escape sequences with
// them (so "\x1b[31mA" shows "A", not "[31mA"), tabs and line breaks as spaces, and invalid
// UTF-8 as U+FFFD.
std::string cleanText(std::string_view s);

// Terminal columns the text takes (wide characters count two, combining marks none).
int displayWidth(std::string_view s);

// The longest prefix of `s` that fits into `cols` columns, on a character boundary.
std::string fitWidth(std::string_view s, int cols);

// Breaks text into lines of at most `cols` columns, at spaces where possible.
std::vector<std::string> wrapText(std::string_view s, int cols);

// Byte offsets of the previous and next character boundaries around `pos`.
std::size_t prevChar(std::string_view s, std::size_t pos);
std::size_t nextChar(std::string_view s, std::size_t pos);

}  // namespace term
