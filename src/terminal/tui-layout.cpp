// The layout of the terminal front end: the three sections as lines of cells, top to bottom, with
// the desktop window's controls in its order, and where each control sits on them.
#include <algorithm>
#include <string_view>

#include "terminal/tui-screen.h"

namespace term::tui {

void addWrapped(std::vector<line>& out, int x, int width, const std::string& text, attr_t a,
                ctl id) {
  for (const auto& piece : wrapText(clean(text), width)) out.push_back({{{x, piece, a, id, -1}}});
}

void frontEnd::layout() {
  lines_.clear();
  spans_.clear();
  columns_.clear();
  const int margin = COLS >= 60 ? 2 : 0;
  x0_ = margin;
  width_ = std::max(10, COLS - 2 * margin);
  const int rows = viewHeight();
  resHeight_ = std::clamp(rows / 3, 4, 12);
  queueHeight_ = std::clamp(rows / 4, 3, 8);
  logHeight_ = std::clamp(rows / 4, 3, 8);

  layoutSearch();
  layoutSettings();
  layoutActions();
  // 16-17: third heading and the queue grid.
  lines_.push_back({{{x0_, "03  İndirme merkezi", look(pText, A_BOLD)}}});
  layoutQueue();
  layoutDetails();
  // 19: the closing note.
  blank();
  addWrapped(lines_, x0_, width_,
             "Korumalı yayınlar yalnızca arama amaçlıdır. İlk kullanımda motorlar internetten "
             "otomatik alınır.",
             look(pSecond));
  keepFocusInView();
}

// ---- the parts of a control -------------------------------------------------------------------

void frontEnd::mark(ctl id, int firstLine) {
  spans_[id] = {firstLine, static_cast<int>(lines_.size()) - 1};
}

// Marks every control of the lines from `first` on, and where each drop-down begins.
void frontEnd::markRow(int first) {
  for (int i = first; i < static_cast<int>(lines_.size()); ++i)
    for (auto& c : lines_[i].cells) {
      if (c.id == ctl::nothing) continue;
      spans_[c.id] = {i, i};
      if (isDropDown(c.id)) columns_[c.id] = c.x;
    }
}

cell frontEnd::button(ctl id, const char* label) const {
  attr_t a = !enabled(id)   ? look(pButtonOff)
             : focus_ == id ? look(pButtonFocus, A_BOLD)
                            : look(pButton);
  return cell{0, std::string(" ") + label + " ", a, id, -1};
}

cell frontEnd::combo(ctl id) {
  return cell{
      0, " " + pad(choicesOf(id)[choiceOf(id)], comboWidth(id) - 4) + (open_ == id ? " ▴ " : " ▾ "),
      look(focus_ == id ? pBoxFocus : pField), id, -1};
}

cell frontEnd::textBox(ctl id, textField& f, int w) {
  const int inner = std::max(1, w - 2);
  const std::string_view t = f.text;
  if (f.cur < f.first) f.first = f.cur;
  while (displayWidth(t.substr(f.first, f.cur - f.first)) > inner - 1)
    f.first = nextChar(t, f.first);
  // With room to spare at the right (a wider box after a resize, text deleted), the text's start
  // comes back into view as far as the cursor allows.
  while (f.first > 0 && displayWidth(t.substr(prevChar(t, f.first))) <= inner - 1)
    f.first = prevChar(t, f.first);
  const std::string shown = pad(std::string_view(f.text).substr(f.first), inner);
  return cell{0, " " + shown + " ", look(focus_ == id ? pBoxFocus : pField), id, -1};
}

void frontEnd::checkBox(ctl id, bool on, const char* text, int pair) {
  const int first = static_cast<int>(lines_.size());
  const std::string box = on ? "[x]" : "[ ]";
  const auto pieces = wrapText(text, std::max(1, width_ - 4));
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    line l;
    if (i == 0) l.cells.push_back({x0_, box, look(focus_ == id ? pButtonFocus : pair, A_BOLD), id});
    l.cells.push_back({x0_ + 4, pieces[i], look(pair), id});
    lines_.push_back(std::move(l));
  }
  mark(id, first);
}

// ---- the sections -----------------------------------------------------------------------------

void frontEnd::layoutSearch() {
  // 1-3: title, subtitle, first heading.
  lines_.push_back({{{x0_, "♫  ZELVORINE", look(pGold, A_BOLD)}}});
  lines_.push_back({{{x0_, "MUSIC ARCHIVE V5  /  Akıllı müzik arama", look(pSecond)}}});
  blank();
  lines_.push_back({{{x0_, "01  Müzik keşfet", look(pText, A_BOLD)}}});
  // 4: query.
  {
    cell c = textBox(ctl::query, query_, width_);
    c.x = x0_;
    lines_.push_back({{c}});
    mark(ctl::query, static_cast<int>(lines_.size()) - 1);
  }
  // 5: source and the three search buttons.
  {
    const int first = static_cast<int>(lines_.size());
    flow f(lines_, x0_, width_);
    f.add(combo(ctl::source), 2);
    f.add(button(ctl::search, "Müzikleri bul"));
    f.add(button(ctl::all, "Tümünü seç"));
    f.add(button(ctl::none, "Seçimi kaldır"));
    markRow(first);
  }
  // 6-8: strict, its note, found.
  checkBox(ctl::strict, strict_, "Akıllı filtre: müzik dışı içerikler ve uzun derlemeler gizlensin",
           pGold);
  addWrapped(lines_, x0_, width_,
             "60 saniyeden kısa, süresi belirsiz ve aynı isimli eserler her zaman gizlenir.",
             look(pSecond));
  if (pending()) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock::now() - searchStarted_);
    addWrapped(lines_, x0_, width_, searchingText(elapsed, unicodeSpinner()), look(pGold));
  } else {
    addWrapped(lines_, x0_, width_, found_, look(pGold));
  }
  if (!foundError_.empty()) addWrapped(lines_, x0_, width_, errorText(foundError_), look(pError));
  layoutResults();
}

// 9: results. A long title gives way, so that artist and duration stay on the row.
void frontEnd::layoutResults() {
  const int first = static_cast<int>(lines_.size());
  const int n = static_cast<int>(results_.size());
  resCursor_ = std::clamp(resCursor_, 0, std::max(0, n - 1));
  if (resCursor_ < resTop_) resTop_ = resCursor_;
  if (resCursor_ >= resTop_ + resHeight_) resTop_ = resCursor_ - resHeight_ + 1;
  resTop_ = std::clamp(resTop_, 0, std::max(0, n - resHeight_));
  const int textWidth = width_ - 4;  // selection mark before, scroll mark after
  for (int r = 0; r < resHeight_; ++r) {
    const int i = resTop_ + r;
    if (i >= n) {
      lines_.push_back({{{x0_, std::string(width_, ' '), look(pBox), ctl::results, -1}}});
      continue;
    }
    const bool cursor = focus_ == ctl::results && i == resCursor_;
    const bool sel = results_[i].selected;
    const int pair = cursor ? (sel ? pCursorSelected : pCursor) : sel ? pSelected : pBox;
    // The right edge tells how far down the list the view is.
    std::string edge = " ";
    if (r == 0 && resTop_ > 0) edge = "↑";
    if (r == resHeight_ - 1 && resTop_ + resHeight_ < n) edge = "↓";
    lines_.push_back({{{x0_,
                        std::string(sel ? " ● " : "   ") +
                            pad(fitRow(clean(results_[i].text), textWidth), textWidth) + edge,
                        look(pair), ctl::results, i}}});
  }
  mark(ctl::results, first);
  if (n > 0) {
    const auto chosen = std::count_if(results_.begin(), results_.end(),
                                      [](const resultRow& r) { return r.selected; });
    lines_.push_back(
        {{{x0_, std::to_string(chosen) + " / " + std::to_string(n) + " seçili", look(pSecond)}}});
  }
}

// 10-12: second heading, folder row, format row.
void frontEnd::layoutSettings() {
  blank();
  lines_.push_back({{{x0_, "02  Arşiv ayarları", look(pText, A_BOLD)}}});
  {
    cell pick = button(ctl::pick, "Klasör seç");
    const int pw = displayWidth(pick.text);
    cell d = textBox(ctl::dir, dir_, std::max(4, width_ - pw - 1));
    d.x = x0_;
    pick.x = x0_ + displayWidth(d.text) + 1;
    lines_.push_back({{d, pick}});
    const int i = static_cast<int>(lines_.size()) - 1;
    spans_[ctl::dir] = spans_[ctl::pick] = {i, i};
  }
  const int first = static_cast<int>(lines_.size());
  flow f(lines_, x0_, width_);
  f.add({0, "Format", look(pText)});
  f.add(combo(ctl::fmt), 3);
  f.add({0, "Kalite", look(pText)});
  f.add(combo(ctl::quality));
  markRow(first);
}

// 13-15: permit, the action row with `state`, `status`.
void frontEnd::layoutActions() {
  blank();
  checkBox(ctl::permit, permit_,
           "İndirme hakkım bulunan ve platformun izin verdiği içerikleri kullanıyorum.", pWhite);
  blank();
  {
    const int first = static_cast<int>(lines_.size());
    flow f(lines_, x0_, width_);
    f.add(button(ctl::setup, "Motorları hazırla"));
    f.add(button(ctl::start, "Toplu indirmeyi başlat"));
    f.add(button(ctl::stop, "Durdur"), 2);
    // A short state sits beside the buttons; a long one (what is missing) gets lines of its own.
    const bool beside = f.x + displayWidth(state_) <= x0_ + width_;
    if (!state_.empty() && beside) f.add({0, state_, look(pText, A_BOLD)});
    markRow(first);
    if (!beside) addWrapped(lines_, x0_, width_, state_, look(pText, A_BOLD));
  }
  if (!status_.empty()) addWrapped(lines_, x0_, width_, errorText(status_), look(pError));
}

void frontEnd::layoutQueue() {
  const int x0 = x0_, width = width_;
  const int first = static_cast<int>(lines_.size());
  const int n = static_cast<int>(tracks_.size());
  // Above the grid: how far the batch has come, and how fast the active row goes.
  if (n > 0) {
    const std::string& speed = queue_.speed;
    const int gap = width - displayWidth(queue_.counts) - displayWidth(speed);
    if (speed.empty() || gap >= 2) {
      lines_.push_back({{{x0, queue_.counts, look(pGold)},
                         {x0 + width - displayWidth(speed), speed, look(pSecond)}}});
    } else {
      lines_.push_back({{{x0, queue_.counts, look(pGold)}}});
      lines_.push_back({{{x0, speed, look(pSecond)}}});
    }
  }
  // A row skipped because the archive lists it says so, not "Tamamlandı 100%".
  const auto skipped = [&](int i) {
    return static_cast<std::size_t>(i) < queue_.skipped.size() && queue_.skipped[i];
  };
  const auto statusText = [&](int i) {
    if (skipped(i)) return std::string("Arşivde mevcut");
    const std::string& why = queue_.reasons[static_cast<std::size_t>(i)];
    return why.empty() ? tracks_[i].status : tracks_[i].status + " · " + why;
  };
  // Fixed widths, so that no column moves while rows change their state; a long reason is cut
  // and stays whole in "Teknik ayrıntılar".
  const int wProgress = std::min(9, width / 6);
  const int wStatus = std::clamp(width / 3, 16, 30);
  const int wTitle = width - wStatus - wProgress - 1;  // the last column holds the scroll mark
  lines_.push_back(
      {{{x0, pad(" Müzik", wTitle) + pad(" Durum", wStatus) + pad(" İlerleme", wProgress + 1),
         look(focus_ == ctl::queue ? pBoxFocus : pHeader, A_BOLD), ctl::queue}}});
  // Follow the row being worked on, with the next one in view as well.
  if (queueFollow_ && queue_.active >= 0) {
    if (queue_.active < queueTop_) queueTop_ = queue_.active;
    if (queue_.active + 1 >= queueTop_ + queueHeight_) queueTop_ = queue_.active + 2 - queueHeight_;
  }
  queueTop_ = std::clamp(queueTop_, 0, std::max(0, n - queueHeight_));
  for (int r = 0; r < queueHeight_; ++r) {
    const int i = queueTop_ + r;
    const attr_t a = look(r % 2 ? pBoxAlt : pBox);
    if (i >= n) {
      lines_.push_back({{{x0, std::string(width, ' '), a, ctl::queue}}});
      continue;
    }
    std::string edge = " ";
    if (r == 0 && queueTop_ > 0) edge = "↑";
    if (r == queueHeight_ - 1 && queueTop_ + queueHeight_ < n) edge = "↓";
    const auto& t = tracks_[i];
    lines_.push_back(
        {{{x0,
           " " + pad(fitRow(clean(t.title), wTitle - 2), wTitle - 2) + " " +
               ellipsize(" " + statusText(i), wStatus) +
               ellipsize(" " + (skipped(i) ? "atlandı" : t.progress), wProgress) + edge,
           a, ctl::queue, i}}});
  }
  spans_[ctl::queue] = {first, static_cast<int>(lines_.size()) - 1};
  if (std::any_of(queue_.skipped.begin(), queue_.skipped.end(), [](bool b) { return b; }))
    addWrapped(lines_, x0, width, archiveNote(batchFormat_), look(pSecond));
}

// 18: the log expander, with the browser page's address on top.
void frontEnd::layoutDetails() {
  const int first = static_cast<int>(lines_.size());
  lines_.push_back({{{x0_, std::string(expanded_ ? "▾ " : "▸ ") + "Teknik ayrıntılar",
                      look(focus_ == ctl::details ? pBoxFocus : pSecond), ctl::details}}});
  if (expanded_) {
    addWrapped(lines_, x0_, width_, "Tarayıcı sayfası: " + base_, look(pSecond), ctl::details);
    std::vector<std::string> wrapped;
    for (const auto& l : logLines_)
      for (auto& piece : wrapText(clean(l), std::max(1, width_ - 2))) wrapped.push_back(piece);
    const int n = static_cast<int>(wrapped.size());
    if (logFollow_) logTop_ = std::max(0, n - logHeight_);
    logTop_ = std::clamp(logTop_, 0, std::max(0, n - logHeight_));
    for (int r = 0; r < logHeight_; ++r) {
      const int i = logTop_ + r;
      const std::string text = i < n ? wrapped[i] : "";
      lines_.push_back({{{x0_, " " + pad(text, width_ - 1), look(pBox), ctl::details}}});
    }
  }
  mark(ctl::details, first);
}

// Keeps the focused control in view unless the user scrolled the page away on purpose; an open
// list counts with its entries, which are drawn below it.
void frontEnd::keepFocusInView() {
  const int h = viewHeight();
  if (showCentre_ && spans_.count(ctl::start) && spans_.count(ctl::queue)) {
    // A batch has started: its buttons and as much of the download centre as fits.
    const int a = spans_[ctl::start].first, b = spans_[ctl::queue].second;
    pageTop_ = b - a + 1 <= h ? std::clamp(pageTop_, b - h + 1, a) : a;
    showCentre_ = false;
  }
  if (followFocus_ && spans_.count(focus_)) {
    auto [a, b] = spans_[focus_];
    if (focus_ == ctl::results) {
      const int cur = a + (resCursor_ - resTop_);
      if (b - a + 1 > h) a = b = cur;
    }
    if (open_ == focus_) b += static_cast<int>(choicesOf(open_).size());
    if (b - a + 1 > h) b = a + h - 1;
    if (a < pageTop_) pageTop_ = a;
    if (b >= pageTop_ + h) pageTop_ = b - h + 1;
  }
  pageTop_ = std::clamp(pageTop_, 0, std::max(0, static_cast<int>(lines_.size()) - h));
}

}  // namespace term::tui
