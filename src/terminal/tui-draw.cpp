// The drawing of the terminal front end: the laid-out lines from the page's top, an open list over
// them, the key hint at the bottom, and the key help over everything.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "terminal/tui-screen.h"

namespace term::tui {

void frontEnd::draw() {
  bkgdset(look(pText) | ' ');
  erase();
  if (tooSmall()) return drawTooSmall();
  layout();
  const int h = viewHeight();
  int cursorY = -1, cursorX = -1;
  for (int y = 0; y < h && pageTop_ + y < static_cast<int>(lines_.size()); ++y) {
    for (const auto& c : lines_[pageTop_ + y].cells) {
      if (c.x >= COLS) continue;
      attrset(c.attr);
      // Every text is cleaned where it was laid out; this is the last guard before the screen.
      mvaddstr(y, c.x, fitWidth(clean(c.text), COLS - c.x).c_str());
      if (isTextField(c.id) && c.id == focus_) {
        const textField& f = c.id == ctl::query ? query_ : dir_;
        cursorY = y;
        cursorX = c.x + 1 + displayWidth(std::string_view(f.text).substr(f.first, f.cur - f.first));
      }
    }
  }
  if (open_ != ctl::nothing) drawOpenList();
  attrset(asking_ ? look(pButton, A_BOLD) : look(pHint));
  mvaddstr(LINES - 1, 0, pad(hintLine(), COLS).c_str());
  if (help_) drawHelp();
  attrset(A_NORMAL);
  if (cursorY >= 0 && cursorX < COLS && !help_ && !asking_) {
    curs_set(1);
    move(cursorY, cursorX);
  } else {
    curs_set(0);
  }
  refresh();
}

// The entries of an open drop-down, drawn over the lines below it.
void frontEnd::drawOpenList() {
  const int y0 = spans_[open_].first - pageTop_ + 1;
  const int x = columns_[open_];
  const auto& choices = choicesOf(open_);
  const int w = comboWidth(open_);
  for (int i = 0; i < static_cast<int>(choices.size()); ++i) {
    if (y0 + i < 0 || y0 + i >= viewHeight()) continue;
    attrset(look(i == openChoice_ ? pCursorSelected : pBoxFocus));
    mvaddstr(y0 + i, x, fitWidth(" " + pad(choices[i], w - 2) + " ", COLS - x).c_str());
  }
}

std::string frontEnd::hintLine() const {
  if (asking_)
    return batchRunning_ ? " İndirme sürüyor. Durdurup çıkılsın mı? (e/h)"
                         : " Arama sürüyor. Çıkılsın mı? (e/h)";
  if (help_)
    return static_cast<int>(helpText(std::min(COLS, 84) - 4).size()) + 2 > viewHeight()
               ? " ↑/↓/PgUp/PgDn: kaydır · başka bir tuş: kapat"
               : " Kapatmak için bir tuşa basın.";
  hintFor kind = hintFor::other;
  if (open_ != ctl::nothing)
    kind = hintFor::openList;
  else if (focus_ == ctl::query)
    kind = hintFor::query;
  else if (focus_ == ctl::dir)
    kind = hintFor::textBox;
  else if (isDropDown(focus_))
    kind = hintFor::dropDown;
  else if (focus_ == ctl::results)
    kind = hintFor::results;
  else if (focus_ == ctl::queue || (focus_ == ctl::details && expanded_))
    kind = hintFor::pane;
  return keyHint(kind, COLS);
}

// The key help in a frame over the screen; taller than the screen, it scrolls.
void frontEnd::drawHelp() {
  const int w = std::min(COLS, 84);
  const std::vector<std::string> text = helpText(w - 4);
  const int n = static_cast<int>(text.size());
  const int h = std::min(n + 2, viewHeight());
  const int rows = h - 2;
  helpTop_ = std::clamp(helpTop_, 0, std::max(0, n - rows));
  const int top = std::max(0, (viewHeight() - h) / 2), left = std::max(0, (COLS - w) / 2);
  attrset(look(pHint));
  mvaddstr(top, left, pad("", w).c_str());
  for (int r = 0; r < rows; ++r) {
    const int i = helpTop_ + r;
    std::string edge = " ";
    if (r == 0 && helpTop_ > 0) edge = "↑";
    if (r == rows - 1 && helpTop_ + rows < n) edge = "↓";
    mvaddstr(top + 1 + r, left, ("  " + pad(i < n ? text[i] : "", w - 4) + " " + edge).c_str());
  }
  mvaddstr(top + h - 1, left, pad("", w).c_str());
}

// Below the smallest size only a note is drawn, and q still quits.
void frontEnd::drawTooSmall() {
  std::vector<std::string> text = tooSmallText(COLS, LINES);
  if (asking_) text = wrapText(cleanText(hintLine()), std::max(1, COLS));
  const int top = std::max(0, (LINES - static_cast<int>(text.size())) / 2);
  attrset(look(asking_ ? pButton : pGold, A_BOLD));
  for (int i = 0; i < static_cast<int>(text.size()) && top + i < LINES; ++i) {
    const int x = std::max(0, (COLS - displayWidth(text[i])) / 2);
    mvaddstr(top + i, x, fitWidth(text[i], COLS - x).c_str());
  }
  attrset(A_NORMAL);
  curs_set(0);
  refresh();
}

}  // namespace term::tui
