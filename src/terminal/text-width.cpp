/*
 * Turns arbitrary text into what a terminal can show, and measures it in columns. cleanText drops
 * controls and escape sequences. The width functions decode through utf8::decode and take each
 * character's width from utf8proc, so fitWidth and wrapText cut only on character boundaries.
 * wrapText builds on displayWidth and fitWidth, and prevChar and nextChar step a byte cursor by
 * whole characters.
 */
#include "terminal/text-width.h"

#include <utf8proc.h>

#include "base/utf8.h"

namespace term {

std::string cleanText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  // Past the end this gives 0, which no test below accepts as a sequence byte, so a truncated
  // escape ends the skipping.
  const auto at = [&](std::size_t k) {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  // Skips a control string (OSC, DCS, ...) up to its end: BEL, ESC \ or the C1 string end.
  const auto skipString = [&] {
    while (i < s.size()) {
      const auto r = utf8::decode(s, i);
      i += r.size;
      if (r.cp == 0x07 || r.cp == 0x9C) return;
      if (r.cp == 0x1B && at(i) == '\\') {
        ++i;
        return;
      }
    }
  };
  // Skips the rest of a control sequence: parameters and intermediates, then its final byte.
  const auto skipSequence = [&] {
    while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x3F) ++i;
    // Parameter and intermediate bytes (0x20–0x3F) are passed, then one final byte; any other byte
    // ends the sequence and is left to the main loop.
    if (i < s.size() && at(i) >= 0x40 && at(i) <= 0x7E) ++i;
  };
  while (i < s.size()) {
    const auto r = utf8::decode(s, i);
    i += r.size;
    const char32_t c = r.cp;
    if (c == utf8::invalid) {
      out += "\uFFFD";
    } else if (c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      out += ' ';  // they part words
    } else if (c == 0x1B) {
      // An ESC at the end, or before a byte outside 0x20–0x7E, is dropped alone.
      const unsigned char next = at(i);
      if (next == '[') {
        ++i;
        skipSequence();
      } else if (next == ']' || next == 'P' || next == 'X' || next == '^' || next == '_') {
        ++i;
        skipString();
      } else if (next >= 0x20 && next <= 0x7E) {
        while (i < s.size() && at(i) >= 0x20 && at(i) <= 0x2F) ++i;
        // Other escapes: intermediates 0x20–0x2F, then one final byte, as in ESC ( B.
        if (i < s.size() && at(i) >= 0x30 && at(i) <= 0x7E) ++i;
      }
    } else if (c == 0x9B) {
      skipSequence();
    } else if (c == 0x90 || c == 0x98 || c == 0x9D || c == 0x9E || c == 0x9F) {
      skipString();
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      // Any other control would move the cursor or change the terminal's state.
    } else {
      // Copies the character's original bytes rather than re-encoding it.
      out.append(s.substr(i - r.size, r.size));
    }
  }
  return out;
}

namespace {

int charWidth(char32_t cp) {
  if (cp == utf8::invalid) return 1;  // shown as a replacement character
  const int w = utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp));
  // A negative width from utf8proc counts as zero columns.
  return w < 0 ? 0 : w;
}

}  // namespace

int displayWidth(std::string_view s) {
  int w = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto r = utf8::decode(s, i);
    w += charWidth(r.cp);
    i += r.size;
  }
  return w;
}

std::string fitWidth(std::string_view s, int cols) {
  int w = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto r = utf8::decode(s, i);
    const int cw = charWidth(r.cp);
    // Stops before the first character that overflows: "日本" in 3 columns gives "日", leaving one
    // column spare.
    if (w + cw > cols) break;
    w += cw;
    i += r.size;
  }
  return std::string(s.substr(0, i));
}

std::vector<std::string> wrapText(std::string_view s, int cols) {
  std::vector<std::string> lines;
  if (cols < 1) cols = 1;
  std::string_view rest = s;
  while (!rest.empty()) {
    if (displayWidth(rest) <= cols) {
      lines.emplace_back(rest);
      break;
    }
    std::string head = fitWidth(rest, cols);
    // A character wider than `cols`, such as a wide one at width 1, is taken whole so every pass
    // shortens `rest`.
    if (head.empty()) head = std::string(rest.substr(0, utf8::decode(rest, 0).size));
    std::size_t cut = head.size();
    // Break after the last space that fits, unless the next character is a space anyway.
    if (cut < rest.size() && rest[cut] != ' ') {
      const std::size_t sp = head.rfind(' ');
      // sp > 0 keeps the line from being empty. For "ab cd" at 4 columns, head is "ab c" and
      // rest[4] is 'd', so cut becomes 2, giving "ab" and then "cd".
      if (sp != std::string::npos && sp > 0) cut = sp;
    }
    std::string line(rest.substr(0, cut));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    lines.push_back(line);
    rest.remove_prefix(cut);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  }
  // Empty input still yields one empty line.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

std::size_t prevChar(std::string_view s, std::size_t pos) {
  if (pos == 0) return 0;
  std::size_t i = pos - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
  return i;
}

std::size_t nextChar(std::string_view s, std::size_t pos) {
  // Positions at or past the end clamp to the size.
  if (pos >= s.size()) return s.size();
  return pos + utf8::decode(s, pos).size;
}

}  // namespace term
