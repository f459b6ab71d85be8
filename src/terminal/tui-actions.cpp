// The actions of the terminal front end, the polling of the service, the search thread and the
// main loop. One thread draws, reads keys, posts and polls; only the search runs on a thread of
// its own, so that its long wait never freezes the screen.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "platform/console.h"
#include "product/locator.h"
#include "product/desktop.h"
#include "product/names.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "terminal/client.h"
#include "terminal/tui-screen.h"
#include "terminal/tui.h"

namespace term::tui {

void frontEnd::postAction(const char* route, const formFields& fields) {
  // A failure stays visible until the next action; one that succeeds clears it.
  status_ = post(base_, route, fields).value_or("");
}

void frontEnd::startSearch() {
  if (!searchOn_) return;
  // A new search replaces the one still running, so the hits shown always belong to the query
  // shown.
  if (pending()) {
    job_->abort = true;
    retired_.push_back(std::move(job_));
  }
  results_.clear();
  resCursor_ = resTop_ = 0;
  found_ = "Aranıyor...";
  foundError_.clear();
  searchStarted_ = clock::now();
  job_ = std::make_unique<searchJob>();
  const formFields fields = searchForm(query_.text, sourceChoices[source_], strict_);
  searchJob* job = job_.get();
  job->thread = std::thread([this, job, fields] {
    job->out = runSearch(base_, fields, &job->abort);
    job->done = true;
  });
}

void frontEnd::cancelSearch() {
  if (!pending()) return;
  job_->abort = true;
  retired_.push_back(std::move(job_));
  found_ = "Arama iptal edildi.";
  foundError_.clear();
}

// Joins the aborted searches that have ended; with `wait`, all of them.
void frontEnd::reapSearches(bool wait) {
  std::erase_if(retired_, [wait](std::unique_ptr<searchJob>& j) {
    if (!wait && !j->done) return false;
    j->thread.join();
    return true;
  });
}

void frontEnd::collectSearch() {
  reapSearches(false);
  if (!pending() || !job_->done) return;
  job_->thread.join();
  const collectedSearch c = term::collectSearch(job_->out);
  job_.reset();
  results_ = c.rows;
  resCursor_ = resTop_ = 0;
  found_ = c.found;
  foundError_ = c.error;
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
  const controlStates c = controlsFor(s, anySelected());
  toolsFound have{true, true};
  if (!s.tools && !s.running) have = {!tool("yt-dlp").empty(), !tool("ffmpeg").empty()};
  state_ = stateText(s, have);
  setupOn_ = c.setup;
  statusKnown_ = true;
  serviceRunning_ = s.running;
  toolsReady_ = s.tools;
  searchOn_ = c.search;
  if (tracks_.size() != s.tracks.size()) queueFollow_ = true;  // a new batch
  tracks_ = s.tracks;
  // A failed read of the centre keeps what it said last; rows of another batch are not used.
  if (std::optional<queueAnswer> q = pollQueue(base_)) centre_ = std::move(*q);
  queue_ = viewQueue(s.tracks, centre_);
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
    plat::runCollected(notifier, {product::appName, text},
                       {.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5)});
  });
}

void frontEnd::pickFolder() {
  // A folder dialog needs a desktop and zenity; without them the folder is typed instead.
  if (!product::folderDialogAvailable()) {
    focusOn(ctl::dir);
    status_ = "Klasör seçme penceresi yok; yolu yazın";
    return;
  }
  std::string chosen = product::pickFolder();
  while (!chosen.empty() &&
         (chosen.back() == '\n' || chosen.back() == '\r' || chosen.back() == ' '))
    chosen.pop_back();
  if (!chosen.empty()) dir_.set(chosen);
  // The dialog may have left marks on the terminal.
  clearok(stdscr, TRUE);
}

void frontEnd::activate(ctl c) {
  if (!enabled(c)) return;
  switch (c) {
    case ctl::query:
    case ctl::search: startSearch(); break;
    case ctl::all:
      for (auto& r : results_) r.selected = true;
      break;
    case ctl::none:
      for (auto& r : results_) r.selected = false;
      break;
    case ctl::strict: strict_ = !strict_; break;
    case ctl::permit: permit_ = !permit_; break;
    case ctl::results:
      if (resCursor_ < static_cast<int>(results_.size()))
        results_[resCursor_].selected = !results_[resCursor_].selected;
      break;
    case ctl::pick: pickFolder(); break;
    case ctl::source:
    case ctl::fmt:
    case ctl::quality:
      open_ = c;
      openChoice_ = choiceOf(c);
      followFocus_ = true;
      break;
    case ctl::setup: postAction("setup", {}); break;
    case ctl::start:
      postAction("start", startForm(results_, dir_.text, formatChoices[fmt_],
                                    qualityChoices[quality_], permit_));
      if (status_.empty()) {
        // Accepted: the service is busy from now on, whatever the next poll is still to say, so
        // a second press finds the button off instead of drawing a refusal. The focus stays (an
        // Enter too many must not land on "Durdur"); the view moves to the download centre.
        serviceRunning_ = batchRunning_ = true;
        batchFormat_ = formatChoices[fmt_];
        showCentre_ = true;
      }
      break;
    case ctl::stop: postAction("stop", {}); break;
    case ctl::details:
      expanded_ = !expanded_;
      logFollow_ = true;
      break;
    default: break;
  }
}

void frontEnd::finish() {
  // Closing ends the timer's work and asks the service to stop a running download. A signal
  // may come from a program that is ending itself; it gets a short wait only.
  if (ending_ == ending::signal)
    post(base_, "stop", {}, std::chrono::milliseconds(500));
  else if (ending_ != ending::serviceGone)
    post(base_, "stop", {});
  if (pending()) {
    job_->abort = true;
    retired_.push_back(std::move(job_));
  }
  reapSearches(true);
  if (notifier_.joinable()) notifier_.join();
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
      if (!screenOpen)
        openTerminal();
      else
        reset_prog_mode();  // the shell may have changed the terminal's settings meanwhile
      screenOpen = true;
      clearok(curscr, TRUE);
    } else {
      wint_t key = 0;
      const auto asked = clock::now();
      const int kind = get_wch(&key);
      // The program's end interrupts the wait: nothing more is drawn, the terminal goes back.
      if (plat::endSignalled()) {
        ending_ = ending::signal;
        break;
      }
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
  // The terminal goes back first, so that the shell's prompt, which follows the end of the
  // program, lands on the shell's own screen.
  if (screenOpen) endwin();
  // A terminal whose every read fails may be one the program's shell took back at its end.
  if (ending_ == ending::terminalGone && pollStatus(base_, std::chrono::milliseconds(500)).refused)
    ending_ = ending::serviceGone;
  // A signal reaches the window host only when the program ends: the service ends it on its way
  // out (the browser page's "Uygulamayı kapat"), or the program was killed outright and its end
  // arrived as a hang-up.
  if (ending_ == ending::serviceGone || ending_ == ending::signal) {
    std::fputs((endedLine(batchRunning_) + "\n").c_str(), stdout);
    std::fflush(stdout);
  }
  finish();
}

}  // namespace term::tui

namespace term {

void runTerminal(const std::string& base, const std::string& musicFolder) {
  plat::catchEndSignals();
  plat::endWithParent();
  tui::frontEnd ui(base, musicFolder);
  ui.run();
}

}  // namespace term
