// The drawing of the terminal front end: the laid-out lines from the page's top, an open list over
// them, the key hint at the bottom, and the key help over everything.
#include <algorithm>
#include <iterator>
#include <string_view>

#include "terminal/tui-screen.h"

namespace term::tui {

void frontEnd::draw() {
  layout();
  bkgdset(look(pText) | ' ');
  erase();
  const int h = viewHeight();
  int cursorY = -1, cursorX = -1;
  for (int y = 0; y < h && pageTop_ + y < static_cast<int>(lines_.size()); ++y) {
    for (const auto& c : lines_[pageTop_ + y].cells) {
      if (c.x >= COLS) continue;
      attrset(c.attr);
      mvaddstr(y, c.x, fitWidth(c.text, COLS - c.x).c_str());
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
  if (asking_) return " İndirme sürüyor. Durdurup çıkılsın mı? (e/h)";
  if (help_) return " Kapatmak için bir tuşa basın.";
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

void frontEnd::drawHelp() {
  static const std::pair<const char*, const char*> keys[] = {
      {"Tab / ⇧Tab", "sonraki / önceki denetim"},
      {"↑ / ↓", "denetimler arasında gezin; listede satır seçin"},
      {"← / →", "açılır listede seçeneği değiştirin"},
      {"Enter", "düğmeye basın, arayın, açılır listeyi açın"},
      {"Boşluk", "kutuyu işaretleyin, sonucu seçin"},
      {"⇧↑ / ⇧↓", "sonuç seçimini genişletin"},
      {"PgUp / PgDn", "listeyi veya sayfayı kaydırın"},
      {"Ctrl+U / Ctrl+K", "imleçten öncesini / sonrasını silin"},
      {"Esc", "metin kutusundan çıkın, listeyi kapatın"},
      {"q / Esc / Ctrl+C", "çıkış (indirme sürerken sorulur)"},
      {"F1 / ?", "bu yardım"},
  };
  static const std::string mouse = "Fare: tıklama düğmeye basar ve satır seçer; tekerlek kaydırır.";
  const int keyWidth = 18;
  int w = displayWidth(mouse);
  for (const auto& [k, what] : keys) w = std::max(w, keyWidth + displayWidth(what));
  w = std::min(w + 4, COLS);
  const int n = static_cast<int>(std::size(keys));
  const int h = std::min(n + 4, viewHeight());
  const int top = std::max(0, (viewHeight() - h) / 2), left = std::max(0, (COLS - w) / 2);
  attrset(look(pHint));
  const auto row = [&](int y, const std::string& text) {
    if (y - top < h) mvaddstr(y, left, pad(text, w).c_str());
  };
  row(top, "  Tuşlar");
  for (int i = 0; i < n; ++i)
    row(top + 1 + i, "  " + pad(keys[i].first, keyWidth) + keys[i].second);
  row(top + n + 1, "");
  row(top + n + 2, "  " + mouse);
  row(top + n + 3, "");
}

}  // namespace term::tui
