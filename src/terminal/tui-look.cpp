// The looks of the terminal front end: colours, and texts fitted to a width.
#include <algorithm>

#include "platform/environment.h"
#include "terminal/tui-screen.h"

namespace term::tui {

namespace {

// One look in each kind of terminal: the desktop window's palette where there are enough
// colours, chosen basic colours and attributes with eight, attributes alone without colours.
// With eight colours focus is reverse video and disabled is dim, since no shade of the palette
// survives there; without colours the same holds.
struct lookDef {
  unsigned fg, bg;         // palette colours (true colour or nearest of 256)
  short fg8, bg8;          // basic colours
  attr_t attr8, attrNone;  // attributes on top, with eight colours and without colours
};

const std::map<int, lookDef> looks = {
    {pText, {0xE7EDF7, 0x101722, COLOR_WHITE, COLOR_BLACK, A_NORMAL, A_NORMAL}},
    {pGold, {0xE8C77D, 0x101722, COLOR_YELLOW, COLOR_BLACK, A_NORMAL, A_NORMAL}},
    {pSecond, {0xAABBD0, 0x101722, COLOR_CYAN, COLOR_BLACK, A_NORMAL, A_NORMAL}},
    {pWhite, {0xFFFFFF, 0x101722, COLOR_WHITE, COLOR_BLACK, A_BOLD, A_NORMAL}},
    // Boxes and lists stand out by their background: blue where the palette has no dark shade.
    {pBox, {0xFFFFFF, 0x202D40, COLOR_WHITE, COLOR_BLUE, A_NORMAL, A_NORMAL}},
    // Text boxes and drop-downs; without colours an underline shows where one can type.
    {pField, {0xFFFFFF, 0x202D40, COLOR_WHITE, COLOR_BLUE, A_NORMAL, A_UNDERLINE}},
    {pBoxAlt, {0xFFFFFF, 0x28374A, COLOR_WHITE, COLOR_BLUE, A_NORMAL, A_NORMAL}},
    {pBoxFocus, {0xFFFFFF, 0x526078, COLOR_WHITE, COLOR_BLUE, A_REVERSE, A_REVERSE}},
    {pButton, {0x172131, 0xE8C77D, COLOR_BLACK, COLOR_YELLOW, A_NORMAL, A_BOLD}},
    {pButtonFocus,
     {0x172131, 0xFFFFFF, COLOR_BLACK, COLOR_YELLOW, A_REVERSE | A_BOLD, A_REVERSE | A_BOLD}},
    {pButtonOff, {0x7A8699, 0x2A3445, COLOR_WHITE, COLOR_BLACK, A_DIM, A_DIM}},
    {pSelected, {0x172131, 0xAABBD0, COLOR_BLACK, COLOR_CYAN, A_NORMAL, A_BOLD}},
    {pCursor, {0xFFFFFF, 0x526078, COLOR_WHITE, COLOR_BLUE, A_REVERSE, A_REVERSE}},
    {pCursorSelected,
     {0x172131, 0xE8C77D, COLOR_BLACK, COLOR_CYAN, A_REVERSE | A_BOLD, A_REVERSE | A_BOLD}},
    {pHint, {0x101722, 0xAABBD0, COLOR_BLACK, COLOR_WHITE, A_NORMAL, A_REVERSE}},
    {pHeader, {0xAABBD0, 0x202D40, COLOR_CYAN, COLOR_BLUE, A_NORMAL, A_UNDERLINE}},
    {pError, {0xFF7B72, 0x101722, COLOR_RED, COLOR_BLACK, A_BOLD, A_BOLD}},
};

colourKind kind = colourKind::none;

}  // namespace

void setUpColours() {
  const auto noColor = plat::env("NO_COLOR");
  kind = chooseColours(noColor, has_colors(), 256);
  if (kind == colourKind::none) return;
  start_color();  // it tells COLORS
  kind = chooseColours(noColor, true, COLORS);
  if (kind == colourKind::none) return;
  for (const auto& [id, l] : looks) {
    int fg = l.fg8, bg = l.bg8;
    if (kind == colourKind::direct) {
      // A terminal that takes direct RGB colours numbers them by their RGB value.
      fg = static_cast<int>(l.fg), bg = static_cast<int>(l.bg);
    } else if (kind == colourKind::palette256) {
      fg = nearest256(l.fg), bg = nearest256(l.bg);
    }
    init_extended_pair(id, fg, bg);
  }
}

colourKind colours() { return kind; }

attr_t look(int pair, attr_t extra) {
  const auto it = looks.find(pair);
  if (kind == colourKind::none) return (it == looks.end() ? A_NORMAL : it->second.attrNone) | extra;
  if (kind == colourKind::basic && it != looks.end())
    return COLOR_PAIR(pair) | it->second.attr8 | extra;
  return COLOR_PAIR(pair) | extra;
}

bool unicodeSpinner() {
  // The Linux console's fonts have no braille dots.
  return !plat::env("TERM").value_or("").starts_with("linux");
}

std::string errorText(const std::string& message) {
  // Red alone marks an error only where red is more than one of eight colours that all shout.
  return (kind == colourKind::palette256 || kind == colourKind::direct ? "" : "Hata: ") + message;
}

std::string clean(std::string_view s) { return cleanText(s); }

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
// 256-colour entry; the matching "-direct" entry then lets ncurses send RGB colours. Where the
// announcement is not to be trusted (GNU screen passes it on from the terminal outside, and
// cannot show RGB itself), the terminfo entry alone decides.
void openScreen() {
  for (const std::string& candidate :
       directEntries(plat::env("TERM").value_or(""), plat::env("COLORTERM").value_or("")))
    if (newterm(candidate.c_str(), stdout, stdin)) return;
  initscr();
}

}  // namespace term::tui
