#pragma once
// What the terminal front end shows and sends, free of curses and of the network, so that the
// texts and rules it shares with the desktop window can be checked on their own. The download
// centre's rows are in queue-view.h, the widths of text on the terminal in text-width.h.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace term {

using formFields = std::vector<std::pair<std::string, std::string>>;

// One record of a search: a hit, or (with `failed` set) the reason the search failed.
struct searchRecord {
  bool failed = false;
  std::string error;
  std::string title;
  std::string url;
  std::string artist;
  double duration = 0;
  std::string source;
};

// One entry of the results list: the text shown and the URL behind it.
struct resultRow {
  std::string text;
  std::string url;
  bool selected = false;
};

struct trackRow {
  std::string title;
  std::string status;
  std::string progress;
};

struct statusAnswer {
  bool running = false;
  bool tools = false;
  std::vector<trackRow> tracks;
  std::vector<std::string> log;
};

// The choices of the three lists, in the order shown; the defaults are "YouTube", "mp3", "320K".
inline const std::vector<std::string> sourceChoices = {"YouTube", "SoundCloud", "Her ikisi"};
inline const std::vector<std::string> formatChoices = {"mp3", "flac", "wav",
                                                       "m4a", "opus", "vorbis"};
inline const std::vector<std::string> qualityChoices = {"128K", "192K", "256K", "320K", "0"};
inline constexpr int defaultQuality = 3;

// "mm:ss" below an hour, "h:mm:ss" from one hour on; fractions of a second are dropped.
std::string formatDuration(double seconds);

// "[source] title  |  artist  |  mm:ss".
std::string rowText(const searchRecord& r);

// Turns the collected records of one search into rows, the text of `found` and the failures,
// joined with " | " (shown apart from `found`, as an error).
struct collectedSearch {
  std::vector<resultRow> rows;
  std::string found;
  std::string error;
};
collectedSearch collectSearch(const std::vector<searchRecord>& records);

// The line of a running search: a spinner, the seconds it has taken, and how to cancel it. The
// spinner turns ten times a second; `unicode` picks braille dots over "|/-\\".
std::string searchingText(std::chrono::milliseconds elapsed, bool unicode);

// The count of rows, how to select them here, and the failures joined with " | ".
std::string foundText(std::size_t rows, const std::vector<std::string>& errors);

// A row text ("[source] title  |  artist  |  duration") fitted into `cols` columns. The title
// is what tells rows apart, so it gives way last: first the source tag goes, along with the
// artist's name at the start of the title ("Artist - Song"), then the artist
// (shortened, then dropped), then the duration, and only then is the title cut (ending in "…").
// An address (a row of a batch from the browser page) keeps its end; other texts are cut at the
// end.
std::string fitRow(std::string_view text, int cols);

// The records of a search answer body; a body that is not a JSON array gives one failed record.
std::vector<searchRecord> parseSearchAnswer(std::string_view body);

// The status answer; nullopt when the body is not a JSON object.
std::optional<statusAnswer> parseStatus(std::string_view body);

// What one successful status poll makes of the buttons and of `state`.
struct controlStates {
  std::string state;
  bool setup = false;
  bool start = false;
  bool search = false;
};
controlStates controlsFor(const statusAnswer& s, bool anySelected);

// Which tools this machine has, looked up the way the service does.
struct toolsFound {
  bool ytdlp = false;
  bool ffmpeg = false;
};

// The `state` line. With the tools missing and nothing running it names what is missing and how
// to get it, and, after a provisioning run that failed, that run's last log line.
std::string stateText(const statusAnswer& s, const toolsFound& found);

// A batch is under way: the service is busy and a row is still waiting or being worked on.
bool batchActive(const statusAnswer& s);

// The key hint of the bottom line for what has the focus, fitted into `cols` columns: the least
// needed pieces go first, the way out never.
enum class hintFor { query, textBox, dropDown, openList, results, pane, other };
std::string keyHint(hintFor focus, int cols);

// The smallest screen the front end is drawn on; below it the screen says it is too small.
inline constexpr int minColumns = 40, minLines = 12;

// The key help as lines of at most `cols` columns: each key with what it does beside it, the
// text wrapped under itself; on a narrow screen the text goes under its key.
std::vector<std::string> helpText(int cols);

// What a screen below the smallest size shows, line by line, each at most `cols` wide.
std::vector<std::string> tooSmallText(int cols, int lines);

// The line left on the terminal when the program ended while the front end was open.
std::string endedLine(bool batchCutOff);

// The log lines joined with CR LF, as the log box holds them.
std::string joinLog(const std::vector<std::string>& lines);

// "application/x-www-form-urlencoded" text of the fields.
std::string encodeForm(const formFields& fields);

formFields searchForm(const std::string& query, const std::string& source, bool strict);

// The start request of the selected rows, in list order: their URLs and their texts.
formFields startForm(const std::vector<resultRow>& rows, const std::string& dir,
                     const std::string& format, const std::string& quality, bool permit);

// ---- terminal helpers -------------------------------------------------------------------------

// How the screen is coloured: not at all (NO_COLOR, or a terminal without colours), with the
// eight basic colours, with the 256-colour palette, or in direct RGB colour.
enum class colourKind { none, basic, palette256, direct };
// `noColor` is the NO_COLOR variable: any non-empty value turns colours off.
colourKind chooseColours(const std::optional<std::string>& noColor, bool hasColours, int count);

// The terminfo entries to try, in order, for direct colour when the terminal announces 24-bit
// colour through COLORTERM but its TERM names another entry. Empty when the announcement is not
// to be trusted: only terminal families known to show RGB colours get it, never GNU screen,
// tmux (unless configured, which its own TERM tells) or the Linux console.
std::vector<std::string> directEntries(const std::string& term, const std::string& colorterm);

// The nearest entry of the 256-colour palette (cube or grey ramp) to an RGB colour.
int nearest256(unsigned rgb);

// The music folder: what the desktop's user-dirs setting names, unless it is empty or merely the
// home folder (which is what an unset entry yields); otherwise "Music" in the home folder.
std::string chooseMusicFolder(const std::string& userDirOutput, const std::string& home);

}  // namespace term
