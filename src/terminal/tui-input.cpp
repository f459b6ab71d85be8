// Keys, mouse and focus in the terminal front end.
#include <algorithm>
#include <iterator>
#include <string>

#include "base/utf8.h"
#include "terminal/tui-screen.h"

namespace term::tui {

namespace {

// Tab order, top to bottom as on screen.
const ctl tabOrder[] = {ctl::query,   ctl::source,  ctl::search, ctl::all,   ctl::none,
                        ctl::strict,  ctl::results, ctl::dir,    ctl::pick,  ctl::fmt,
                        ctl::quality, ctl::permit,  ctl::setup,  ctl::start, ctl::stop,
                        ctl::queue,   ctl::details};

}  // namespace

void frontEnd::focusOn(ctl c) {
  if (focus_ == ctl::queue && c != ctl::queue) queueFollow_ = true;
  focus_ = c;
  followFocus_ = true;
}

void frontEnd::moveFocus(int step) {
  const int n = static_cast<int>(std::size(tabOrder));
  int i = static_cast<int>(std::find(std::begin(tabOrder), std::end(tabOrder), focus_) -
                           std::begin(tabOrder));
  // Disabled buttons are passed over, as a desktop window's tab order does.
  for (int k = 0; k < n; ++k) {
    i = (i + step + n) % n;
    if (enabled(tabOrder[i])) break;
  }
  focusOn(tabOrder[i]);
}

void frontEnd::requestQuit() {
  // Quitting stops the running download and drops a running search; either deserves a question.
  if (batchRunning_ || pending()) {
    asking_ = true;
  } else {
    ending_ = ending::quit;
  }
}

bool frontEnd::editText(textField& f, int kind, wint_t key) {
  if (kind == KEY_CODE_YES) {
    switch (key) {
      case KEY_LEFT: f.cur = prevChar(f.text, f.cur); return true;
      case KEY_RIGHT: f.cur = nextChar(f.text, f.cur); return true;
      case KEY_HOME: f.cur = 0; return true;
      case KEY_END: f.cur = f.text.size(); return true;
      case KEY_BACKSPACE: {
        const std::size_t p = prevChar(f.text, f.cur);
        f.text.erase(p, f.cur - p);
        f.cur = p;
        return true;
      }
      case KEY_DC: f.text.erase(f.cur, nextChar(f.text, f.cur) - f.cur); return true;
      default: return false;
    }
  }
  switch (key) {
    case 127:
    case 8: {
      const std::size_t p = prevChar(f.text, f.cur);
      f.text.erase(p, f.cur - p);
      f.cur = p;
      return true;
    }
    case 1:  // Ctrl+A
      f.cur = 0;
      return true;
    case 5:  // Ctrl+E
      f.cur = f.text.size();
      return true;
    case 21:  // Ctrl+U: everything before the cursor goes
      f.text.erase(0, f.cur);
      f.cur = 0;
      f.first = 0;
      return true;
    case 11:  // Ctrl+K: everything after the cursor goes
      f.text.erase(f.cur);
      return true;
    default: break;
  }
  if (key < 0x20 || key == 0x7F || key > 0x10FFFF || (key >= 0xD800 && key < 0xE000)) return false;
  std::string bytes;
  utf8::append(bytes, static_cast<char32_t>(key));
  f.text.insert(f.cur, bytes);
  f.cur += bytes.size();
  return true;
}

void frontEnd::listKey(int kind, wint_t key) {
  const int n = static_cast<int>(results_.size());
  const int page = std::max(1, resHeight_ - 1);
  int to = resCursor_;
  bool extend = false;
  if (kind == KEY_CODE_YES) {
    switch (key) {
      case KEY_UP: to -= 1; break;
      case KEY_DOWN: to += 1; break;
      case KEY_SR: to -= 1, extend = true; break;
      case KEY_SF: to += 1, extend = true; break;
      case KEY_PPAGE: to -= page; break;
      case KEY_NPAGE: to += page; break;
      case KEY_HOME: to = 0; break;
      case KEY_END: to = n - 1; break;
      default: return;
    }
  }
  if (n == 0) return;
  to = std::clamp(to, 0, n - 1);
  // Shift with an arrow extends the selection as it moves, like Shift-clicks do.
  if (extend) {
    results_[resCursor_].selected = true;
    results_[to].selected = true;
  }
  resCursor_ = to;
  followFocus_ = true;
}

// Keys while a drop-down's list is open: the arrows move in it, Enter or Space takes the entry,
// Esc or Tab close it unchanged.
void frontEnd::openListKey(int kind, wint_t key) {
  const int n = static_cast<int>(choicesOf(open_).size());
  if (kind == KEY_CODE_YES && (key == KEY_UP || key == KEY_LEFT)) {
    openChoice_ = std::max(0, openChoice_ - 1);
  } else if (kind == KEY_CODE_YES && (key == KEY_DOWN || key == KEY_RIGHT)) {
    openChoice_ = std::min(n - 1, openChoice_ + 1);
  } else if (key == '\n' || key == '\r' || key == ' ' ||
             (kind == KEY_CODE_YES && key == KEY_ENTER)) {
    choiceOf(open_) = openChoice_;
    open_ = ctl::nothing;
  } else if (kind == OK && (key == 27 || key == '\t')) {
    open_ = ctl::nothing;
    if (key == '\t') moveFocus(1);
  } else if (kind == KEY_CODE_YES && key == KEY_BTAB) {
    open_ = ctl::nothing;
    moveFocus(-1);
  }
}

void frontEnd::handleKey(int kind, wint_t key) {
  if (kind == KEY_CODE_YES && key == KEY_RESIZE) {
    // A box shows its text from the start again, or as much as keeps its cursor in view.
    query_.first = dir_.first = 0;
    helpTop_ = 0;
    clearok(curscr, TRUE);
    return;
  }
  if (kind == KEY_CODE_YES && key == KEY_MOUSE) {
    // A click answers the question "no" and closes the help, as a key would.
    if (asking_ || help_ || tooSmall()) {
      MEVENT ev;
      if (getmouse(&ev) == OK && (ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)))
        asking_ = help_ = false;
      return;
    }
    return handleMouse();
  }
  if (asking_) {
    asking_ = false;
    if (kind == OK && (key == 'e' || key == 'E' || key == 3)) ending_ = ending::quit;
    return;
  }
  if (tooSmall()) {
    // Nothing but quitting works on a screen too small to show what a key would do.
    if (kind == OK && (key == 'q' || key == 'Q' || key == 3)) requestQuit();
    return;
  }
  if (help_) return helpKey(kind, key);
  if (kind == OK && key == 3) return requestQuit();  // Ctrl+C
  if (kind == KEY_CODE_YES && key == KEY_F(1)) {
    help_ = true;
    helpTop_ = 0;
    return;
  }
  if (open_ != ctl::nothing) return openListKey(kind, key);
  if (kind == OK) return plainKey(key);
  if (kind == KEY_CODE_YES) specialKey(key);
}

// Keys over the key help: the arrows and page keys scroll it, any other key closes it.
void frontEnd::helpKey(int kind, wint_t key) {
  const int page = std::max(1, viewHeight() - 3);
  if (kind == KEY_CODE_YES) {
    switch (key) {
      case KEY_UP: --helpTop_; return;
      case KEY_DOWN: ++helpTop_; return;
      case KEY_PPAGE: helpTop_ -= page; return;
      case KEY_NPAGE: helpTop_ += page; return;
      case KEY_HOME: helpTop_ = 0; return;
      case KEY_END: helpTop_ = 1 << 20; return;  // drawing clamps it to the last page
      default: break;
    }
  }
  help_ = false;
}

// A character or control key, with no open list or question in the way.
void frontEnd::plainKey(wint_t key) {
  const bool text = isTextField(focus_);
  if (key == 27) {
    // Esc steps back: it cancels a running search, else leaves a text box, as it does in a
    // desktop form. It never quits: a second Esc too many must not cost the results.
    if (pending()) return cancelSearch();
    if (text) return moveFocus(1);
    return;
  }
  if (key == '\t') return moveFocus(1);
  if (key == '\n' || key == '\r') return activate(focus_ == ctl::dir ? ctl::nothing : focus_);
  if (text) {
    editText(focus_ == ctl::query ? query_ : dir_, OK, key);
    return;
  }
  if (key == 'q' || key == 'Q') return requestQuit();
  if (key == '?') {
    help_ = true;
    helpTop_ = 0;
    return;
  }
  if (key == ' ') return activate(focus_);
}

// A function key (arrows, page keys, Shift+Tab), with no open list or question in the way.
void frontEnd::specialKey(wint_t key) {
  switch (key) {
    case KEY_BTAB: return moveFocus(-1);
    case KEY_ENTER: return activate(focus_ == ctl::dir ? ctl::nothing : focus_);
    default: break;
  }
  if (isTextField(focus_) && editText(focus_ == ctl::query ? query_ : dir_, KEY_CODE_YES, key))
    return;
  if (isDropDown(focus_) && (key == KEY_LEFT || key == KEY_RIGHT)) {
    // A closed drop-down changes its choice only sideways; up and down pass it by.
    int& choice = choiceOf(focus_);
    const int count = static_cast<int>(choicesOf(focus_).size());
    choice = (choice + (key == KEY_LEFT ? -1 : 1) + count) % count;
    return;
  }
  if (paneKey(key)) return;
  // Elsewhere the arrows move between controls and the page keys scroll the whole column.
  if (key == KEY_UP || key == KEY_LEFT) return moveFocus(-1);
  if (key == KEY_DOWN || key == KEY_RIGHT) return moveFocus(1);
  if (key == KEY_PPAGE || key == KEY_NPAGE) {
    pageTop_ += (key == KEY_PPAGE ? -1 : 1) * std::max(1, viewHeight() - 2);
    followFocus_ = false;
  }
}

// The keys that move inside the focused list (results, queue, log); false when the key is not
// one of them there.
bool frontEnd::paneKey(wint_t key) {
  switch (focus_) {
    case ctl::results:
      if (key == KEY_LEFT)
        moveFocus(-1);
      else if (key == KEY_RIGHT)
        moveFocus(1);
      else
        listKey(KEY_CODE_YES, key);
      return true;
    case ctl::queue:
      if (key == KEY_UP)
        --queueTop_;
      else if (key == KEY_DOWN)
        ++queueTop_;
      else if (key == KEY_PPAGE)
        queueTop_ -= queueHeight_;
      else if (key == KEY_NPAGE)
        queueTop_ += queueHeight_;
      else
        return false;
      queueFollow_ = false;
      return true;
    case ctl::details:
      if (expanded_ && (key == KEY_UP || key == KEY_PPAGE)) {
        logTop_ -= key == KEY_UP ? 1 : logHeight_;
        logFollow_ = false;
        return true;
      }
      if (expanded_ && (key == KEY_DOWN || key == KEY_NPAGE)) {
        logTop_ += key == KEY_DOWN ? 1 : logHeight_;
        logFollow_ = false;  // layout() turns following on again at the end
        return true;
      }
      return false;
    default: return false;
  }
}

void frontEnd::handleMouse() {
  MEVENT ev;
  if (getmouse(&ev) != OK) return;
  if (ev.bstate & BUTTON4_PRESSED) {
    pageTop_ -= 3;
    followFocus_ = false;
    return;
  }
#ifdef BUTTON5_PRESSED
  if (ev.bstate & BUTTON5_PRESSED) {
    pageTop_ += 3;
    followFocus_ = false;
    return;
  }
#endif
  // A press acts; its release and the other buttons are let go.
  if (!(ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED))) return;
  if (open_ != ctl::nothing) {
    // A click on an entry of the open list takes it; any other click closes the list.
    const int entry = ev.y - (spans_[open_].first - pageTop_ + 1);
    const int w = comboWidth(open_);
    if (entry >= 0 && entry < static_cast<int>(choicesOf(open_).size()) &&
        ev.x >= columns_[open_] && ev.x < columns_[open_] + w)
      choiceOf(open_) = entry;
    open_ = ctl::nothing;
    return;
  }
  const int li = pageTop_ + ev.y;
  if (ev.y >= viewHeight() || li >= static_cast<int>(lines_.size())) return;
  for (const auto& c : lines_[li].cells) {
    if (c.id == ctl::nothing || ev.x < c.x || ev.x >= c.x + displayWidth(c.text)) continue;
    if (!enabled(c.id)) return;
    focusOn(c.id);
    // What was clicked is in view: the page stays where it is, so that the next click at the
    // same spot hits the same thing. (A list the click opens is still brought into view.)
    followFocus_ = false;
    switch (c.id) {
      case ctl::query:
      case ctl::dir:
      case ctl::queue: return;
      case ctl::results:
        if (c.item < 0) return;
        // A click toggles the row; with Shift held the rows between join the selection.
        if (ev.bstate & BUTTON_SHIFT) {
          const int a = std::min(resCursor_, c.item), b = std::max(resCursor_, c.item);
          for (int i = a; i <= b && i < static_cast<int>(results_.size()); ++i)
            results_[i].selected = true;
        } else {
          results_[c.item].selected = !results_[c.item].selected;
        }
        resCursor_ = c.item;
        return;
      case ctl::details:
        if (li == spans_[ctl::details].first) activate(ctl::details);
        return;
      default: activate(c.id); return;
    }
  }
}

}  // namespace term::tui
