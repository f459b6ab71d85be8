// The terminal front end: the same three sections, texts, buttons and service calls as the desktop
// window, drawn with ncursesw. One thread draws, reads keys, posts and polls; only the search runs
// on a thread of its own, so that its long wait never freezes the screen.
#include "terminal/tui.h"

#include <curses.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "platform/console.h"
#include "platform/platform.h"
#include "platform/locator.h"
#include "terminal/client.h"
#include "terminal/model.h"

namespace term {

namespace {

using clock = std::chrono::steady_clock;

// ---- colours ----------------------------------------------------------------------------------

enum pairId {
  pText = 1,
  pGold,
  pSecond,
  pWhite,
  pBox,
  pBoxAlt,
  pBoxFocus,
  pButton,
  pButtonFocus,
  pButtonOff,
  pSelected,
  pCursor,
  pCursorSelected,
  pHint,
  pHeader,
  pairCount
};

struct rgbPair {
  unsigned fg, bg;
};

// The desktop window's palette; focus and selection use its border and accent colours.
const std::map<int, rgbPair> palette = {
    {pText, {0xE7EDF7, 0x101722}},         {pGold, {0xE8C77D, 0x101722}},
    {pSecond, {0xAABBD0, 0x101722}},       {pWhite, {0xFFFFFF, 0x101722}},
    {pBox, {0xFFFFFF, 0x202D40}},          {pBoxAlt, {0xFFFFFF, 0x28374A}},
    {pBoxFocus, {0xFFFFFF, 0x526078}},     {pButton, {0x172131, 0xE8C77D}},
    {pButtonFocus, {0x172131, 0xFFFFFF}},  {pButtonOff, {0x7A8699, 0x2A3445}},
    {pSelected, {0x172131, 0xAABBD0}},     {pCursor, {0xFFFFFF, 0x526078}},
    {pCursorSelected, {0x172131, 0xE8C77D}}, {pHint, {0x101722, 0xAABBD0}},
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

attr_t look(int pair, attr_t extra = A_NORMAL) {
  if (colours) return COLOR_PAIR(pair) | extra;
  // Without colours, focus and selection fall back to reverse video.
  switch (pair) {
    case pBoxFocus:
    case pButton:
    case pCursor:
    case pCursorSelected:
    case pHint:
      return A_REVERSE | extra;
    case pButtonFocus:
      return A_REVERSE | A_BOLD | extra;
    case pSelected:
      return A_BOLD | extra;
    case pButtonOff:
      return A_DIM | extra;
    default:
      return extra;
  }
}

// ---- layout -----------------------------------------------------------------------------------

enum class ctl {
  nothing,
  query,
  source,
  search,
  all,
  none,
  strict,
  results,
  dir,
  pick,
  fmt,
  quality,
  permit,
  setup,
  start,
  stop,
  queue,
  details,
};

// Tab order, top to bottom as on screen.
const ctl tabOrder[] = {ctl::query,  ctl::source, ctl::search, ctl::all,     ctl::none,
                        ctl::strict, ctl::results, ctl::dir,   ctl::pick,    ctl::fmt,
                        ctl::quality, ctl::permit, ctl::setup, ctl::start,   ctl::stop,
                        ctl::queue,  ctl::details};

struct cell {
  int x = 0;
  std::string text;
  attr_t attr = A_NORMAL;
  ctl id = ctl::nothing;
  int item = -1;  // row of a list, for mouse clicks
};

struct line {
  std::vector<cell> cells;
};

std::string clean(std::string_view s) {
  // Control characters would move the terminal's cursor; show them as spaces.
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

struct textField {
  std::string text;
  std::size_t cur = 0;    // byte offset of the cursor
  std::size_t first = 0;  // byte offset of the first character shown

  void set(std::string t) {
    text = std::move(t);
    cur = text.size();
    first = 0;
  }
};

class frontEnd {
 public:
  frontEnd(std::string base, std::string music) : base_(std::move(base)) {
    query_.set("Barış Manço");
    dir_.set(std::move(music));
  }

  void run();

 private:
  // Why the input loop ended.
  enum class ending { none, quit, signal, terminalGone, serviceGone };

  // ---- state of the controls ----
  std::string base_;
  textField query_, dir_;
  int source_ = 0, fmt_ = 0, quality_ = defaultQuality;
  bool strict_ = true, permit_ = false, expanded_ = false;
  std::string found_, state_, status_;
  std::vector<resultRow> results_;
  int resCursor_ = 0, resTop_ = 0;
  bool setupOn_ = true, startOn_ = true, searchOn_ = true;
  std::vector<trackRow> tracks_;
  queueView queue_;
  int queueTop_ = 0;
  bool queueFollow_ = true;  // keep the active row in view until the user scrolls the queue
  std::string logText_;
  std::vector<std::string> logLines_;
  int logTop_ = 0;
  bool logFollow_ = true;
  bool batchRunning_ = false;  // as of the last answered poll
  int refusedPolls_ = 0;

  // ---- the pending search ----
  bool pending_ = false;
  std::thread job_;
  std::atomic<bool> jobDone_{false}, jobAbort_{false};
  std::vector<searchRecord> jobOut_;

  // The desktop notification of a finished batch runs beside the screen.
  std::thread notifier_;

  // ---- screen ----
  ctl focus_ = ctl::query;
  ctl open_ = ctl::nothing;  // the drop-down whose list is open
  int openChoice_ = 0;       // the highlighted entry of that list
  bool asking_ = false;      // the question before quitting during a batch is shown
  bool help_ = false;        // the key help covers the screen
  bool followFocus_ = true;
  int pageTop_ = 0;
  std::vector<line> lines_;
  std::map<ctl, std::pair<int, int>> spans_;  // first and last line of each control
  std::map<ctl, int> columns_;                // first column of each drop-down
  int resHeight_ = 6, queueHeight_ = 4, logHeight_ = 4;
  ending ending_ = ending::none;

  int viewHeight() const { return std::max(1, LINES - 1); }
  bool enabled(ctl c) const {
    if (c == ctl::search) return searchOn_;
    if (c == ctl::setup) return setupOn_;
    if (c == ctl::start) return startOn_;
    return true;
  }
  bool isTextField(ctl c) const { return c == ctl::query || c == ctl::dir; }
  bool isDropDown(ctl c) const { return c == ctl::source || c == ctl::fmt || c == ctl::quality; }
  int comboWidth(ctl c) const { return c == ctl::source ? 17 : 11; }
  const std::vector<std::string>& choicesOf(ctl c) const {
    return c == ctl::source ? sourceChoices : c == ctl::fmt ? formatChoices : qualityChoices;
  }
  int& choiceOf(ctl c) { return c == ctl::source ? source_ : c == ctl::fmt ? fmt_ : quality_; }
  bool anySelected() const {
    return std::any_of(results_.begin(), results_.end(), [](auto& r) { return r.selected; });
  }

  void openTerminal();
  void layout();
  void layoutQueue(int x0, int width);
  void draw();
  void drawOpenList();
  void drawHelp();
  std::string hintLine() const;
  void tick();
  void collectSearch();
  void startSearch();
  void activate(ctl c);
  void postAction(const char* route, const formFields& fields);
  void pickFolder();
  void notifyBatchEnd();
  void moveFocus(int step);
  void focusOn(ctl c);
  void requestQuit();
  void handleKey(int kind, wint_t key);
  void openListKey(int kind, wint_t key);
  void handleMouse();
  bool editText(textField& f, int kind, wint_t key);
  void listKey(int kind, wint_t key);
  void finish();
};

// Adds a text that may wrap, with the given look, as lines of its own.
void addWrapped(std::vector<line>& out, int x, int width, const std::string& text, attr_t a,
                ctl id = ctl::nothing) {
  for (const auto& piece : wrapText(clean(text), width)) out.push_back({{{x, piece, a, id, -1}}});
}

// A row of buttons and boxes that wraps onto the next line when the terminal is narrow.
struct flow {
  std::vector<line>& out;
  int x0, width;
  int x;
  flow(std::vector<line>& o, int left, int w) : out(o), x0(left), width(w), x(left) {
    out.emplace_back();
  }
  void add(cell c, int gap = 1) {
    const int w = displayWidth(c.text);
    if (x > x0 && x + w > x0 + width) {
      out.emplace_back();
      x = x0;
    }
    c.x = x;
    out.back().cells.push_back(std::move(c));
    x += w + gap;
  }
};

void frontEnd::layout() {
  lines_.clear();
  spans_.clear();
  columns_.clear();
  const int margin = COLS >= 60 ? 2 : 0;
  const int x0 = margin, width = std::max(10, COLS - 2 * margin);
  const int rows = viewHeight();
  resHeight_ = std::clamp(rows / 3, 4, 12);
  queueHeight_ = std::clamp(rows / 4, 3, 8);
  logHeight_ = std::clamp(rows / 4, 3, 8);

  auto mark = [&](ctl id, int firstLine) {
    spans_[id] = {firstLine, static_cast<int>(lines_.size()) - 1};
  };
  auto blank = [&] { lines_.emplace_back(); };
  auto button = [&](ctl id, const char* label) {
    attr_t a = !enabled(id) ? look(pButtonOff) : focus_ == id ? look(pButtonFocus, A_BOLD)
                                                              : look(pButton);
    return cell{0, std::string(" ") + label + " ", a, id, -1};
  };
  auto combo = [&](ctl id) {
    return cell{0,
                " " + pad(choicesOf(id)[choiceOf(id)], comboWidth(id) - 4) +
                    (open_ == id ? " ▴ " : " ▾ "),
                look(focus_ == id ? pBoxFocus : pBox), id, -1};
  };
  // Marks every control of the lines from `first` on, and where each drop-down begins.
  auto markRow = [&](int first) {
    for (int i = first; i < static_cast<int>(lines_.size()); ++i)
      for (auto& c : lines_[i].cells) {
        if (c.id == ctl::nothing) continue;
        spans_[c.id] = {i, i};
        if (isDropDown(c.id)) columns_[c.id] = c.x;
      }
  };
  auto checkBox = [&](ctl id, bool on, const char* text, int pair) {
    const int first = static_cast<int>(lines_.size());
    const std::string box = on ? "[x]" : "[ ]";
    const auto pieces = wrapText(text, std::max(1, width - 4));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      line l;
      if (i == 0) l.cells.push_back({x0, box, look(focus_ == id ? pButtonFocus : pair, A_BOLD), id});
      l.cells.push_back({x0 + 4, pieces[i], look(pair), id});
      lines_.push_back(std::move(l));
    }
    mark(id, first);
  };
  auto textBox = [&](ctl id, textField& f, int w) {
    const int inner = std::max(1, w - 2);
    if (f.cur < f.first) f.first = f.cur;
    while (displayWidth(std::string_view(f.text).substr(f.first, f.cur - f.first)) > inner - 1)
      f.first = nextChar(f.text, f.first);
    const std::string shown = pad(std::string_view(f.text).substr(f.first), inner);
    return cell{0, " " + shown + " ", look(focus_ == id ? pBoxFocus : pBox), id, -1};
  };

  // 1-3: title, subtitle, first heading.
  lines_.push_back({{{x0, "♫  ZELVORINE", look(pGold, A_BOLD)}}});
  lines_.push_back({{{x0, "MUSIC ARCHIVE V5  /  Akıllı müzik arama", look(pSecond)}}});
  blank();
  lines_.push_back({{{x0, "01  Müzik keşfet", look(pText, A_BOLD)}}});
  // 4: query.
  {
    cell c = textBox(ctl::query, query_, width);
    c.x = x0;
    lines_.push_back({{c}});
    mark(ctl::query, static_cast<int>(lines_.size()) - 1);
  }
  // 5: source and the three search buttons.
  {
    const int first = static_cast<int>(lines_.size());
    flow f(lines_, x0, width);
    f.add(combo(ctl::source), 2);
    f.add(button(ctl::search, "Müzikleri bul"));
    f.add(button(ctl::all, "Tümünü seç"));
    f.add(button(ctl::none, "Seçimi kaldır"));
    markRow(first);
  }
  // 6-8: strict, its note, found.
  checkBox(ctl::strict, strict_, "Akıllı filtre: müzik dışı içerikler ve uzun derlemeler gizlensin",
           pGold);
  addWrapped(lines_, x0, width,
             "60 saniyeden kısa, süresi belirsiz ve aynı isimli eserler her zaman gizlenir.",
             look(pSecond));
  addWrapped(lines_, x0, width, found_, look(pGold));
  // 9: results. A long title gives way, so that artist and duration stay on the row.
  {
    const int first = static_cast<int>(lines_.size());
    const int n = static_cast<int>(results_.size());
    resCursor_ = std::clamp(resCursor_, 0, std::max(0, n - 1));
    if (resCursor_ < resTop_) resTop_ = resCursor_;
    if (resCursor_ >= resTop_ + resHeight_) resTop_ = resCursor_ - resHeight_ + 1;
    resTop_ = std::clamp(resTop_, 0, std::max(0, n - resHeight_));
    const int textWidth = width - 4;  // selection mark before, scroll mark after
    for (int r = 0; r < resHeight_; ++r) {
      const int i = resTop_ + r;
      if (i >= n) {
        lines_.push_back({{{x0, std::string(width, ' '), look(pBox), ctl::results, -1}}});
        continue;
      }
      const bool cursor = focus_ == ctl::results && i == resCursor_;
      const bool sel = results_[i].selected;
      const int pair = cursor ? (sel ? pCursorSelected : pCursor) : sel ? pSelected : pBox;
      // The right edge tells how far down the list the view is.
      std::string edge = " ";
      if (r == 0 && resTop_ > 0) edge = "↑";
      if (r == resHeight_ - 1 && resTop_ + resHeight_ < n) edge = "↓";
      lines_.push_back({{{x0,
                          std::string(sel ? " ● " : "   ") +
                              pad(fitRow(clean(results_[i].text), textWidth), textWidth) + edge,
                          look(pair), ctl::results, i}}});
    }
    mark(ctl::results, first);
  }
  // 10-12: second heading, folder row, format row.
  blank();
  lines_.push_back({{{x0, "02  Arşiv ayarları", look(pText, A_BOLD)}}});
  {
    cell pick = button(ctl::pick, "Klasör seç");
    const int pw = displayWidth(pick.text);
    cell d = textBox(ctl::dir, dir_, std::max(4, width - pw - 1));
    d.x = x0;
    pick.x = x0 + displayWidth(d.text) + 1;
    lines_.push_back({{d, pick}});
    const int i = static_cast<int>(lines_.size()) - 1;
    spans_[ctl::dir] = spans_[ctl::pick] = {i, i};
  }
  {
    const int first = static_cast<int>(lines_.size());
    flow f(lines_, x0, width);
    f.add({0, "Format", look(pText)});
    f.add(combo(ctl::fmt), 3);
    f.add({0, "Kalite", look(pText)});
    f.add(combo(ctl::quality));
    markRow(first);
  }
  // 13-15: permit, the action row with `state`, `status`.
  blank();
  checkBox(ctl::permit, permit_,
           "İndirme hakkım bulunan ve platformun izin verdiği içerikleri kullanıyorum.", pWhite);
  blank();
  {
    const int first = static_cast<int>(lines_.size());
    flow f(lines_, x0, width);
    f.add(button(ctl::setup, "Motorları hazırla"));
    f.add(button(ctl::start, "Toplu indirmeyi başlat"));
    f.add(button(ctl::stop, "Durdur"), 2);
    // A short state sits beside the buttons; a long one (what is missing) gets lines of its own.
    const bool beside = f.x + displayWidth(state_) <= x0 + width;
    if (!state_.empty() && beside) f.add({0, state_, look(pText, A_BOLD)});
    markRow(first);
    if (!beside) addWrapped(lines_, x0, width, state_, look(pText, A_BOLD));
  }
  addWrapped(lines_, x0, width, status_, look(pGold));
  // 16-17: third heading and the queue grid.
  lines_.push_back({{{x0, "03  İndirme merkezi", look(pText, A_BOLD)}}});
  layoutQueue(x0, width);
  // 18: the log expander, with the browser page's address on top.
  {
    const int first = static_cast<int>(lines_.size());
    lines_.push_back({{{x0, std::string(expanded_ ? "▾ " : "▸ ") + "Teknik ayrıntılar",
                        look(focus_ == ctl::details ? pBoxFocus : pSecond), ctl::details}}});
    if (expanded_) {
      addWrapped(lines_, x0, width, "Tarayıcı sayfası: " + base_, look(pSecond), ctl::details);
      std::vector<std::string> wrapped;
      for (const auto& l : logLines_)
        for (auto& piece : wrapText(clean(l), std::max(1, width - 2))) wrapped.push_back(piece);
      const int n = static_cast<int>(wrapped.size());
      if (logFollow_) logTop_ = std::max(0, n - logHeight_);
      logTop_ = std::clamp(logTop_, 0, std::max(0, n - logHeight_));
      for (int r = 0; r < logHeight_; ++r) {
        const int i = logTop_ + r;
        const std::string text = i < n ? wrapped[i] : "";
        lines_.push_back({{{x0, " " + pad(text, width - 1), look(pBox), ctl::details}}});
      }
    }
    mark(ctl::details, first);
  }
  // 19: the closing note.
  blank();
  addWrapped(lines_, x0, width,
             "Korumalı yayınlar yalnızca arama amaçlıdır. İlk kullanımda motorlar internetten "
             "otomatik alınır.",
             look(pSecond));

  // Keep the focused control in view unless the user scrolled the page away on purpose; an open
  // list counts with its entries, which are drawn below it.
  const int h = viewHeight();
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

void frontEnd::layoutQueue(int x0, int width) {
  const int first = static_cast<int>(lines_.size());
  const int n = static_cast<int>(tracks_.size());
  // Above the grid: how far the batch has come, and how fast the active row goes.
  if (n > 0) {
    const std::string speed = queue_.speed.empty() ? "" : "İndiriliyor: " + queue_.speed;
    const int gap = width - displayWidth(queue_.counts) - displayWidth(speed);
    if (speed.empty() || gap >= 2) {
      lines_.push_back({{{x0, queue_.counts, look(pGold)},
                         {x0 + width - displayWidth(speed), speed, look(pSecond)}}});
    } else {
      lines_.push_back({{{x0, queue_.counts, look(pGold)}}});
      lines_.push_back({{{x0, speed, look(pSecond)}}});
    }
  }
  // The status column widens for the reason of a failed row.
  const auto statusText = [&](int i) {
    const std::string& why = queue_.reasons[static_cast<std::size_t>(i)];
    return why.empty() ? tracks_[i].status : tracks_[i].status + " · " + why;
  };
  int widest = 8;
  for (int i = 0; i < n; ++i) widest = std::max(widest, displayWidth(statusText(i)));
  const int wProgress = std::min(9, width / 6);
  const int wStatus = std::clamp(widest + 2, 12, std::max(12, width / 3));
  const int wTitle = width - wStatus - wProgress - 1;  // the last column holds the scroll mark
  lines_.push_back({{{x0, pad(" Müzik", wTitle) + pad(" Durum", wStatus) +
                              pad(" İlerleme", wProgress + 1),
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
    lines_.push_back({{{x0, " " + pad(fitRow(clean(t.title), wTitle - 2), wTitle - 2) + " " +
                                ellipsize(" " + statusText(i), wStatus) +
                                ellipsize(" " + t.progress, wProgress) + edge,
                        a, ctl::queue, i}}});
  }
  spans_[ctl::queue] = {first, static_cast<int>(lines_.size()) - 1};
}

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
  if (open_ != ctl::nothing) kind = hintFor::openList;
  else if (focus_ == ctl::query) kind = hintFor::query;
  else if (focus_ == ctl::dir) kind = hintFor::textBox;
  else if (isDropDown(focus_)) kind = hintFor::dropDown;
  else if (focus_ == ctl::results) kind = hintFor::results;
  else if (focus_ == ctl::queue || (focus_ == ctl::details && expanded_)) kind = hintFor::pane;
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

// ---- actions ----------------------------------------------------------------------------------

void frontEnd::postAction(const char* route, const formFields& fields) {
  // A failure stays visible until the next action; one that succeeds clears it.
  status_ = post(base_, route, fields).value_or("");
}

void frontEnd::startSearch() {
  if (pending_ || !searchOn_) return;
  results_.clear();
  resCursor_ = resTop_ = 0;
  found_ = "Aranıyor...";
  searchOn_ = false;
  pending_ = true;
  jobDone_ = false;
  jobOut_.clear();
  const formFields fields = searchForm(query_.text, sourceChoices[source_], strict_);
  job_ = std::thread([this, fields] {
    jobOut_ = runSearch(base_, fields, &jobAbort_);
    jobDone_ = true;
  });
}

void frontEnd::collectSearch() {
  if (!pending_ || !jobDone_) return;
  job_.join();
  const collectedSearch c = term::collectSearch(jobOut_);
  results_ = c.rows;
  resCursor_ = resTop_ = 0;
  pending_ = false;
  searchOn_ = true;
  found_ = c.found;
}

void frontEnd::tick() {
  collectSearch();
  const polled p = pollStatus(base_);
  if (!p.status) {
    // A failed poll leaves everything as it is; a service that refuses every connection in a
    // row has ended, and so does this window.
    refusedPolls_ = p.refused ? refusedPolls_ + 1 : 0;
    if (refusedPolls_ >= refusedPollsEnd) ending_ = ending::serviceGone;
    return;
  }
  refusedPolls_ = 0;
  const statusAnswer& s = *p.status;
  const controlStates c = controlsFor(s, pending_, anySelected());
  toolsFound have{true, true};
  if (!s.tools && !s.running) have = {!tool("yt-dlp").empty(), !tool("ffmpeg").empty()};
  state_ = stateText(s, have);
  setupOn_ = c.setup;
  startOn_ = c.start;
  if (!pending_) searchOn_ = c.search;
  if (tracks_.size() != s.tracks.size()) queueFollow_ = true;  // a new batch
  tracks_ = s.tracks;
  queue_ = viewQueue(s.tracks, s.log);
  const std::string joined = joinLog(s.log);
  if (joined != logText_) {
    logText_ = joined;
    logLines_ = s.log;
    logFollow_ = true;  // new text scrolls the box to its end
  }
  const bool wasRunning = batchRunning_;
  batchRunning_ = batchActive(s);
  if (wasRunning && !batchRunning_ && !s.running) notifyBatchEnd();
}

bool desktopSession() {
  return !plat::env("DISPLAY").value_or("").empty() ||
         !plat::env("WAYLAND_DISPLAY").value_or("").empty();
}

// A finished batch rings the terminal's bell, and tells the desktop when there is one.
void frontEnd::notifyBatchEnd() {
  beep();
  if (!desktopSession()) return;
  const std::string notifier = plat::searchPath("notify-send");
  if (notifier.empty()) return;
  if (notifier_.joinable()) notifier_.join();
  notifier_ = std::thread([notifier, text = "İndirme bitti: " + queue_.counts] {
    plat::runCollected(notifier, {"ZELVORINE Music Archive", text},
                       std::chrono::steady_clock::now() + std::chrono::seconds(5), std::nullopt);
  });
}

void frontEnd::pickFolder() {
  // A folder dialog needs a desktop; in a bare terminal the folder is typed instead.
  if (!desktopSession()) {
    focusOn(ctl::dir);
    return;
  }
  std::string chosen = plat::pickFolder();
  while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r' || chosen.back() == ' '))
    chosen.pop_back();
  if (!chosen.empty()) dir_.set(chosen);
  // The dialog may have left marks on the terminal.
  clearok(stdscr, TRUE);
}

void frontEnd::activate(ctl c) {
  if (!enabled(c)) return;
  switch (c) {
    case ctl::query:
    case ctl::search:
      startSearch();
      break;
    case ctl::all:
      for (auto& r : results_) r.selected = true;
      break;
    case ctl::none:
      for (auto& r : results_) r.selected = false;
      break;
    case ctl::strict:
      strict_ = !strict_;
      break;
    case ctl::permit:
      permit_ = !permit_;
      break;
    case ctl::results:
      if (resCursor_ < static_cast<int>(results_.size()))
        results_[resCursor_].selected = !results_[resCursor_].selected;
      break;
    case ctl::pick:
      pickFolder();
      break;
    case ctl::source:
    case ctl::fmt:
    case ctl::quality:
      open_ = c;
      openChoice_ = choiceOf(c);
      followFocus_ = true;
      break;
    case ctl::setup:
      postAction("setup", {});
      break;
    case ctl::start:
      postAction("start", startForm(results_, dir_.text, formatChoices[fmt_],
                                    qualityChoices[quality_], permit_));
      break;
    case ctl::stop:
      postAction("stop", {});
      break;
    case ctl::details:
      expanded_ = !expanded_;
      logFollow_ = true;
      break;
    default:
      break;
  }
}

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
  // Quitting stops the running download; during a batch that deserves a question.
  if (batchRunning_) {
    asking_ = true;
  } else {
    ending_ = ending::quit;
  }
}

bool frontEnd::editText(textField& f, int kind, wint_t key) {
  if (kind == KEY_CODE_YES) {
    switch (key) {
      case KEY_LEFT:
        f.cur = prevChar(f.text, f.cur);
        return true;
      case KEY_RIGHT:
        f.cur = nextChar(f.text, f.cur);
        return true;
      case KEY_HOME:
        f.cur = 0;
        return true;
      case KEY_END:
        f.cur = f.text.size();
        return true;
      case KEY_BACKSPACE: {
        const std::size_t p = prevChar(f.text, f.cur);
        f.text.erase(p, f.cur - p);
        f.cur = p;
        return true;
      }
      case KEY_DC:
        f.text.erase(f.cur, nextChar(f.text, f.cur) - f.cur);
        return true;
      default:
        return false;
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
    default:
      break;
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
  if (kind == KEY_CODE_YES && key == KEY_RESIZE) return;
  if (kind == KEY_CODE_YES && key == KEY_MOUSE) {
    // A click answers the question "no" and closes the help, as a key would.
    if (asking_ || help_) {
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
  if (help_) {
    help_ = false;
    return;
  }
  if (kind == OK && key == 3) return requestQuit();  // Ctrl+C
  if (kind == KEY_CODE_YES && key == KEY_F(1)) {
    help_ = true;
    return;
  }
  if (open_ != ctl::nothing) return openListKey(kind, key);

  const bool text = isTextField(focus_);
  if (kind == OK) {
    if (key == 27) {
      // Esc leaves a text box, as it does in a desktop form; elsewhere it quits.
      if (text) return moveFocus(1);
      return requestQuit();
    }
    if (key == '\t') return moveFocus(1);
    if (key == '\n' || key == '\r') return activate(focus_ == ctl::dir ? ctl::nothing : focus_);
    if (text) {
      editText(focus_ == ctl::query ? query_ : dir_, kind, key);
      return;
    }
    if (key == 'q' || key == 'Q') return requestQuit();
    if (key == '?') {
      help_ = true;
      return;
    }
    if (key == ' ') return activate(focus_);
    return;
  }
  if (kind != KEY_CODE_YES) return;
  switch (key) {
    case KEY_BTAB:
      return moveFocus(-1);
    case KEY_ENTER:
      return activate(focus_ == ctl::dir ? ctl::nothing : focus_);
    default:
      break;
  }
  if (text && editText(focus_ == ctl::query ? query_ : dir_, kind, key)) return;
  if (isDropDown(focus_) && (key == KEY_LEFT || key == KEY_RIGHT)) {
    // A closed drop-down changes its choice only sideways; up and down pass it by.
    int& choice = choiceOf(focus_);
    const int count = static_cast<int>(choicesOf(focus_).size());
    choice = (choice + (key == KEY_LEFT ? -1 : 1) + count) % count;
    return;
  }
  switch (focus_) {
    case ctl::results:
      if (key == KEY_LEFT) return moveFocus(-1);
      if (key == KEY_RIGHT) return moveFocus(1);
      return listKey(kind, key);
    case ctl::queue:
      if (key == KEY_UP) --queueTop_;
      else if (key == KEY_DOWN) ++queueTop_;
      else if (key == KEY_PPAGE) queueTop_ -= queueHeight_;
      else if (key == KEY_NPAGE) queueTop_ += queueHeight_;
      else break;
      queueFollow_ = false;
      return;
    case ctl::details:
      if (expanded_ && (key == KEY_UP || key == KEY_PPAGE)) {
        logTop_ -= key == KEY_UP ? 1 : logHeight_;
        logFollow_ = false;
        return;
      }
      if (expanded_ && (key == KEY_DOWN || key == KEY_NPAGE)) {
        logTop_ += key == KEY_DOWN ? 1 : logHeight_;
        logFollow_ = false;  // layout() turns following on again at the end
        return;
      }
      break;
    default:
      break;
  }
  // Elsewhere the arrows move between controls and the page keys scroll the whole column.
  if (key == KEY_UP || key == KEY_LEFT) return moveFocus(-1);
  if (key == KEY_DOWN || key == KEY_RIGHT) return moveFocus(1);
  if (key == KEY_PPAGE || key == KEY_NPAGE) {
    pageTop_ += (key == KEY_PPAGE ? -1 : 1) * std::max(1, viewHeight() - 2);
    followFocus_ = false;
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
    switch (c.id) {
      case ctl::query:
      case ctl::dir:
      case ctl::queue:
        return;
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
      default:
        activate(c.id);
        return;
    }
  }
}

void frontEnd::finish() {
  // Closing ends the timer's work and asks the service to stop a running download. A signal
  // may come from a program that is ending itself; it gets a short wait only.
  if (ending_ == ending::signal)
    post(base_, "stop", {}, std::chrono::milliseconds(500));
  else if (ending_ != ending::serviceGone)
    post(base_, "stop", {});
  if (job_.joinable()) {
    jobAbort_ = true;
    job_.join();
  }
  if (notifier_.joinable()) notifier_.join();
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

void frontEnd::openTerminal() {
  openScreen();
  raw();  // Ctrl+C arrives as a key, so that quitting goes through the same path
  noecho();
  nonl();
  keypad(stdscr, TRUE);
  set_escdelay(25);
  // Every mouse event is asked for, and the unwanted ones are dropped here: after an event
  // outside its mask ncurses waits for more input with no time limit, which froze the screen
  // after each button release until the next key.
  mousemask(ALL_MOUSE_EVENTS, nullptr);
  mouseinterval(0);
  setUpColours();
  timeout(100);
}

void frontEnd::run() {
  // The service starts fetching missing tools before anything is drawn.
  postAction("setup", {});
  bool screenOpen = false, wasAway = false;
  auto nextTick = clock::now() + std::chrono::seconds(1);
  int instantFailures = 0;
  while (ending_ == ending::none) {
    if (plat::endSignalled()) {
      ending_ = ending::signal;
      break;
    }
    // While a shell holds the terminal (the window was started in the background, or the
    // program has ended and its shell took the terminal back) the window neither reads nor
    // draws; it goes on polling, and so notices when the program has gone.
    const bool away = plat::terminalInBackground();
    if (away) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else if (!screenOpen || wasAway) {
      if (!screenOpen) openTerminal();
      else reset_prog_mode();  // the shell may have changed the terminal's settings meanwhile
      screenOpen = true;
      clearok(curscr, TRUE);
    } else {
      wint_t key = 0;
      const auto asked = clock::now();
      const int kind = get_wch(&key);
      if (kind == OK || kind == KEY_CODE_YES) {
        handleKey(kind, key);
        instantFailures = 0;
      } else if (clock::now() - asked < std::chrono::milliseconds(20)) {
        // Reads that fail at once, again and again, mean the terminal has gone.
        if (++instantFailures > 50) ending_ = ending::terminalGone;
      } else {
        instantFailures = 0;
      }
    }
    wasAway = away;
    if (ending_ == ending::none && clock::now() >= nextTick) {
      tick();
      nextTick = clock::now() + std::chrono::seconds(1);
    }
    if (ending_ == ending::none && screenOpen && !away) draw();
  }
  // A terminal whose every read fails may be one the program's shell took back at its end.
  if (ending_ == ending::terminalGone && pollStatus(base_, std::chrono::milliseconds(500)).refused)
    ending_ = ending::serviceGone;
  if (screenOpen) endwin();
  if (ending_ == ending::serviceGone) {
    std::fputs("ZELVORINE Music Archive sona erdi; pencere kapatıldı.\n", stdout);
    std::fflush(stdout);
  }
  finish();
}

}  // namespace

void runTerminal(const std::string& base, const std::string& musicFolder) {
  plat::catchEndSignals();
  frontEnd ui(base, musicFolder);
  ui.run();
}

}  // namespace term
