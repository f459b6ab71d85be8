// The looks of the terminal front end: colours, and texts fitted to a width.
#include <algorithm>

#include "platform/environment.h"
#include "terminal/tui-screen.h"

namespace term::tui {

namespace {

struct rgbPair {
  unsigned fg, bg;
};

// The desktop window's palette; focus and selection use its border and accent colours.
const std::map<int, rgbPair> palette = {
    {pText, {0xE7EDF7, 0x101722}},
    {pGold, {0xE8C77D, 0x101722}},
    {pSecond, {0xAABBD0, 0x101722}},
    {pWhite, {0xFFFFFF, 0x101722}},
    {pBox, {0xFFFFFF, 0x202D40}},
    {pBoxAlt, {0xFFFFFF, 0x28374A}},
    {pBoxFocus, {0xFFFFFF, 0x526078}},
    {pButton, {0x172131, 0xE8C77D}},
    {pButtonFocus, {0x172131, 0xFFFFFF}},
    {pButtonOff, {0x7A8699, 0x2A3445}},
    {pSelected, {0x172131, 0xAABBD0}},
    {pCursor, {0xFFFFFF, 0x526078}},
    {pCursorSelected, {0x172131, 0xE8C77D}},
    {pHint, {0x101722, 0xAABBD0}},
    {pHeader, {0xAABBD0, 0x202D40}},
};

int nearest8(unsigned rgb) {
  static constexpr unsigned basic[8] = {0x000000, 0xCD0000, 0x00CD00, 0xCDCD00,
                                        0x0000EE, 0xCD00CD, 0x00CDCD, 0xE5E5E5};
  int best = 0;
  long bestDist = -1;
  for (int i = 0; i < 8; ++i) {
    const long dr = long(rgb >> 16 & 255) - long(basic[i] >> 16 & 255);
    const long dg = long(rgb >> 8 & 255) - long(basic[i] >> 8 & 255);
    const long db = long(rgb & 255) - long(basic[i] & 255);
    const long d = dr * dr + dg * dg + db * db;
    if (bestDist < 0 || d < bestDist) bestDist = d, best = i;
  }
  return best;
}

bool colours = false;

}  // namespace

void setUpColours() {
  if (!has_colors()) return;
  start_color();
  colours = true;
  // A terminal that takes direct RGB colours numbers them by their RGB value; otherwise the
  // palette is approximated by the 256-colour table, or by the eight basic colours.
  const bool direct = COLORS >= 0x1000000;
  for (const auto& [id, c] : palette) {
    int fg, bg;
    if (direct) {
      fg = static_cast<int>(c.fg), bg = static_cast<int>(c.bg);
    } else if (COLORS >= 256) {
      fg = nearest256(c.fg), bg = nearest256(c.bg);
    } else {
      fg = nearest8(c.fg), bg = nearest8(c.bg);
      if (fg == bg) fg = bg == 0 ? 7 : 0;
    }
    init_extended_pair(id, fg, bg);
  }
}

attr_t look(int pair, attr_t extra) {
  if (colours) return COLOR_PAIR(pair) | extra;
  switch (pair) {
    case pBoxFocus:
    case pButton:
    case pCursor:
    case pCursorSelected:
    case pHint: return A_REVERSE | extra;
    case pButtonFocus: return A_REVERSE | A_BOLD | extra;
    case pSelected: return A_BOLD | extra;
    case pButtonOff: return A_DIM | extra;
    default: return extra;
  }
}

std::string clean(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return out;
}

std::string pad(std::string_view s, int width) {
  std::string t = fitWidth(clean(s), width);
  const int w = displayWidth(t);
  if (w < width) t.append(static_cast<std::size_t>(width - w), ' ');
  return t;
}

std::string ellipsize(std::string_view s, int width) {
  if (width <= 0) return "";
  const std::string c = clean(s);
  if (displayWidth(c) <= width) return pad(c, width);
  return pad(fitWidth(c, width - 1) + "…", width);
}

// Many terminals announce 24-bit colour only through COLORTERM while their TERM names a
// 256-colour entry; the matching "-direct" entry then lets ncurses send RGB colours.
void openScreen() {
  const std::string announced = plat::env("COLORTERM").value_or("");
  const std::string term = plat::env("TERM").value_or("");
  if ((announced == "truecolor" || announced == "24bit") && !term.empty() &&
      term.find("direct") == std::string::npos) {
    const std::string family = term.substr(0, term.find('-'));
    for (const std::string& candidate : {family + "-direct", std::string("xterm-direct")}) {
      if (newterm(candidate.c_str(), stdout, stdin)) return;
    }
  }
  initscr();
}

}  // namespace term::tui
