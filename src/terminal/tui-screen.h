#pragma once
// The screen of the terminal front end, shared by its parts: the looks (tui-look.cpp), the layout
// (tui-layout.cpp), the drawing (tui-draw.cpp), keys, mouse and focus (tui-input.cpp), and the
// actions, the polling and the main loop (tui-actions.cpp). Only the program includes it.
#include <curses.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "terminal/model.h"
#include "terminal/queue-view.h"
#include "terminal/text-width.h"

namespace term::tui {

using clock = std::chrono::steady_clock;

// ---- looks ------------------------------------------------------------------------------------

enum pairId {
  pText = 1,
  pGold,
  pSecond,
  pWhite,
  pBox,
  pField,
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
  pError,
  pairCount
};

// Chooses the colours for this terminal (none under NO_COLOR) and makes the pairs.
void setUpColours();
colourKind colours();
// The curses attributes of a look: its colour pair, and with eight colours or none the
// attributes that carry focus, selection and disabled state in their place.
attr_t look(int pair, attr_t extra = A_NORMAL);
// An error message as shown: where colour cannot tell it from a hint, a word marks it.
std::string errorText(const std::string& message);
// Whether the terminal's font can draw the braille spinner.
bool unicodeSpinner();

// Control characters and escape sequences would move the terminal's cursor or change its
// colours; they are removed (tabs and line breaks become spaces).
std::string clean(std::string_view s);
// `s` fitted to exactly `width` columns: cut, or padded with spaces.
std::string pad(std::string_view s, int width);
// The same, with "…" where it was cut.
std::string ellipsize(std::string_view s, int width);

// Opens the screen, in direct colour where the terminal announces it.
void openScreen();
bool desktopSession();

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

// Adds a text that may wrap, with the given look, as lines of its own.
void addWrapped(std::vector<line>& out, int x, int width, const std::string& text, attr_t a,
                ctl id = ctl::nothing);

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
  std::string found_, foundError_, state_, status_;
  std::vector<resultRow> results_;
  int resCursor_ = 0, resTop_ = 0;
  bool setupOn_ = true, searchOn_ = true;
  // The start button follows the selection at once, and the service's state as of the last
  // poll (or of a start it has just accepted); until the first poll it is on.
  bool statusKnown_ = false, serviceRunning_ = false, toolsReady_ = false;
  std::string batchFormat_;  // the format of the batch started here, for the archive's name
  std::vector<trackRow> tracks_;
  queueAnswer centre_;  // the service's download centre, as last read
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
  // A search runs on a thread of its own. A new search or Esc aborts it: its request is dropped,
  // which ends the service's tool run, and the thread is joined once it has noticed.
  struct searchJob {
    std::thread thread;
    std::atomic<bool> done{false}, abort{false};
    std::vector<searchRecord> out;
  };
  std::unique_ptr<searchJob> job_;                   // the search whose hits will be shown
  std::vector<std::unique_ptr<searchJob>> retired_;  // aborted ones, not yet ended
  clock::time_point searchStarted_;
  bool pending() const { return job_ != nullptr; }

  // The desktop notification of a finished batch runs beside the screen.
  std::thread notifier_;

  // ---- screen ----
  ctl focus_ = ctl::query;
  ctl open_ = ctl::nothing;  // the drop-down whose list is open
  int openChoice_ = 0;       // the highlighted entry of that list
  bool asking_ = false;      // the question before quitting during a batch is shown
  bool help_ = false;        // the key help covers the screen
  int helpTop_ = 0;          // the first line of the key help in view
  bool showCentre_ = false;  // bring the download centre into view at the next layout
  bool followFocus_ = true;
  int pageTop_ = 0;
  std::vector<line> lines_;
  std::map<ctl, std::pair<int, int>> spans_;  // first and last line of each control
  std::map<ctl, int> columns_;                // first column of each drop-down
  int resHeight_ = 6, queueHeight_ = 4, logHeight_ = 4;
  int x0_ = 0, width_ = 10;  // the column the screen is drawn in, as of the last layout
  ending ending_ = ending::none;

  int viewHeight() const { return std::max(1, LINES - 1); }
  bool enabled(ctl c) const {
    if (c == ctl::search) return searchOn_;
    if (c == ctl::setup) return setupOn_;
    if (c == ctl::start) return !statusKnown_ || (!serviceRunning_ && toolsReady_ && anySelected());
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

  // Layout: the screen as lines of cells, top to bottom, and where each control sits.
  void layout();
  void layoutSearch();
  void layoutResults();
  void layoutSettings();
  void layoutActions();
  void layoutQueue();
  void layoutDetails();
  void keepFocusInView();
  void mark(ctl id, int firstLine);
  void markRow(int first);
  void blank() { lines_.emplace_back(); }
  cell button(ctl id, const char* label) const;
  cell combo(ctl id);
  cell textBox(ctl id, textField& f, int w);
  void checkBox(ctl id, bool on, const char* text, int pair);

  void draw();
  void drawOpenList();
  void drawHelp();
  void drawTooSmall();
  bool tooSmall() const { return COLS < minColumns || LINES < minLines; }
  void helpKey(int kind, wint_t key);
  std::string hintLine() const;
  void tick();
  void collectSearch();
  void startSearch();
  void cancelSearch();
  void reapSearches(bool wait);
  void activate(ctl c);
  void postAction(const char* route, const formFields& fields);
  void pickFolder();
  void notifyBatchEnd();
  void moveFocus(int step);
  void focusOn(ctl c);
  void requestQuit();
  void handleKey(int kind, wint_t key);
  void plainKey(wint_t key);
  void specialKey(wint_t key);
  bool paneKey(wint_t key);
  void openListKey(int kind, wint_t key);
  void handleMouse();
  bool editText(textField& f, int kind, wint_t key);
  void listKey(int kind, wint_t key);
  void finish();
};

}  // namespace term::tui
