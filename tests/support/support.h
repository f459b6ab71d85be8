#pragma once
// Shared helpers of the test suites: an HTTP client, temporary folders, environment overrides.
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct httpAnswer {
  int status = 0;  // 0 when the connection failed or closed without an answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// One request on a fresh connection to "http://host:port/path?query".
httpAnswer request(const std::string& method, const std::string& url, const std::string& body = "",
                   const std::string& contentType = "application/x-www-form-urlencoded");
inline httpAnswer get(const std::string& url) { return request("GET", url); }
inline httpAnswer post(const std::string& url, const std::string& body = "") {
  return request("POST", url, body);
}

// Percent-encodes a form component.
std::string formEscape(const std::string& s);
// "k1=v1&k2=v2" from pairs, each side escaped.
std::string form(const std::vector<std::pair<std::string, std::string>>& kv);

// Command-line arguments that each break a naive quoting, splitting or expansion.
inline const std::vector<std::string> hardArguments = {
    "plain",
    "",
    "two words",
    "tab\there",
    "say \"hi\"",
    "\"",
    "\"\"",
    "back\\slash",
    "trailing\\",
    "trailing space\\",
    "trailing\\\\",
    "run\\\\\"quote",
    "\\\"",
    "\\\\\\",
    "100%",
    "%PATH%",
    "a&b|c<d>e^f",
    "ytsearch60:Sezen Aksu \"Gülümse\"",
    "Çağrı İşığı ğüşöç",
    "C:\\Program Files\\x\\",
    "%(title).180S [%(id)S].%(ext)s",
    "--",
    "-",
    " leading and trailing ",
    "new\nline",
    "*.txt",
    "?",
};

// A fresh folder below the system's temporary folder, removed with everything in it at the end.
class tempFolder {
 public:
  tempFolder();
  ~tempFolder();
  tempFolder(const tempFolder&) = delete;
  tempFolder& operator=(const tempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const;

 private:
  std::string path_;
};

// Sets (or with nullopt unsets) an environment variable for the lifetime of the object.
class scopedEnv {
 public:
  scopedEnv(std::string name, std::optional<std::string> value);
  ~scopedEnv();
  scopedEnv(const scopedEnv&) = delete;
  scopedEnv& operator=(const scopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

void writeFile(const std::string& path, const std::string& content, bool executable = false);
std::string readFile(const std::string& path);
bool fileExists(const std::string& path);
void makeDir(const std::string& path);
std::vector<std::string> listDir(const std::string& path);

// Path of a program built beside the tests (a fake) or of the program itself.
std::string fakePath(const std::string& name);
std::string programPath(const std::string& name);

// Puts the built fake `fake` into `dir` as the tool `name` ("yt-dlp" becomes "yt-dlp.exe" on
// Windows) and returns its path: a link where links are cheap, a copy on Windows, where making
// one needs privileges.
std::string placeTool(const std::string& fake, const std::string& dir, const std::string& name);

// Polls `pred` every 10 ms until it holds or `seconds` pass; returns its last value.
template <class Pred>
bool eventually(Pred pred, double seconds = 10);

}  // namespace testing_support

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

template <class Pred>
bool testing_support::eventually(Pred pred, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}

namespace testing_support {

// Holds `count` threads until the last of them arrives, then lets them all go at once, for tests
// that race requests. Not std::latch: the Windows build's standard library (GCC 12) waits on
// atomics without a futex and loses wake-ups now and then, so a racing round hung under Wine.
class startingGate {
 public:
  explicit startingGate(int count) : left_(count) {}
  void arriveAndWait() {
    std::unique_lock lock(mu_);
    if (--left_ == 0) {
      allHere_.notify_all();
      return;
    }
    allHere_.wait(lock, [this] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable allHere_;
  int left_;
};

// Sends raw bytes on one connection and returns everything the server sends back until it closes
// the connection (or `seconds` pass).
std::string rawExchange(const std::string& url, const std::string& bytes, double seconds = 5);

// One connection to the host and port of `url`, driven byte by byte, for tests of the protocol.
class rawClient {
 public:
  explicit rawClient(const std::string& url);
  ~rawClient();
  rawClient(rawClient&&) noexcept;
  rawClient& operator=(rawClient&&) noexcept;

  bool connected() const;
  // False when the bytes could not all be sent (the server closed or reset the connection).
  bool send(const std::string& bytes);
  // Reads until `marker` has arrived, the server closes the connection, or `seconds` pass;
  // returns everything read so far, earlier calls' leftovers included.
  std::string receiveUntil(const std::string& marker, double seconds = 5);
  // Reads until the server closes the connection or `seconds` pass.
  std::string receiveAll(double seconds = 5);
  // Whether the server has closed (or reset) the connection, after reading what it sent.
  bool closed() const { return closed_; }
  void close();

  struct impl;

 private:
  std::unique_ptr<impl> impl_;
  std::string got_;
  bool closed_ = false;
};
}  // namespace testing_support

// ---- processes the tests start
// -------------------------------------------------------------------

namespace testing_support {

// Whether the process runs. A process that has ended counts as gone, reaped or not.
bool processAlive(long long pid);

// The shapes of the yt-dlp stand-in. Users run yt-dlp's release builds: the unpacked one (the
// program beside its "_internal" folder) or the single-file one (a launcher that unpacks its
// runtime into a new folder under the temporary folder on every start, and a worker that inherits
// its output); both start FFmpeg as a process of its own, which holds the output too. The plain
// shape is one process that converts itself.
enum class toolBuild { plain, unpacked, selfExtracting };
inline constexpr toolBuild toolBuilds[] = {toolBuild::plain, toolBuild::unpacked,
                                           toolBuild::selfExtracting};
const char* buildName(toolBuild b);
inline void PrintTo(toolBuild b, std::ostream* os) { *os << buildName(b); }
// The number of processes a run of the stand-in has once it converts.
inline std::size_t treeSize(toolBuild b) {
  return b == toolBuild::plain ? 1 : b == toolBuild::unpacked ? 2 : 3;
}

// The processes the stand-in noted in its "pids" file, in the order they started, without the
// converter line of a plain run (the tool's own process once more).
std::vector<std::pair<std::string, long long>> notedPids(const std::string& file);
// Waits until a converter has been noted in the file; the noted processes then.
std::vector<std::pair<std::string, long long>> waitForConverter(const std::string& file,
                                                                double seconds = 20);
// Whether every noted process is gone within `seconds`.
bool allGone(const std::vector<std::pair<std::string, long long>>& pids, double seconds = 1);

// Processes started by this test program (directly or further down) that still run. The suite
// fails at its end when any is left.
std::vector<long long> strayProcesses();

}  // namespace testing_support

#include "platform/process.h"

namespace testing_support {

// The built program, started as a user starts it, beside a stand-in window host that records the
// address it was given (Linux: fake-window beside the program; Windows: fake-powershell as
// powershell.exe, the only program on the search path). The host ends when the file `quit`
// appears; on Linux a SIGTERM ends it too, after a note in the file `terminated`. Set the
// environment the program needs (tools folder, scenario) before start().
class programRun {
 public:
  programRun();
  ~programRun();  // ends whatever still runs: the host, the program and the program's tools
  programRun(const programRun&) = delete;
  programRun& operator=(const programRun&) = delete;

  // Starts the program and waits for the host to get the address; false when it never came.
  bool start();
  // The program's exit, once it has ended.
  plat::exitStatus wait();
  long long pid() { return program_.pid(); }
  // Ends the program from outside: POSIX sends it the signal; Windows, which has none, terminates
  // the program's process (its tools are in jobs of their own).
  void endFromOutside(int sig);

  tempFolder dir, tmp, bin;  // the program's folder, its temporary folder, the search path
  const std::string quit = dir / "quit";
  const std::string terminated = dir / "terminated";
  std::string base;  // the address the host was given

 private:
  const std::string record_ = dir / "address.txt";
  std::vector<std::unique_ptr<scopedEnv>> env_;
  plat::process program_;
  bool ended_ = false;
};

}  // namespace testing_support

#include <nlohmann/json.hpp>

namespace testing_support {

// The scenario members that give the yt-dlp stand-in the shape.
nlohmann::json shapeMembers(toolBuild b);
// Puts the yt-dlp stand-in into `dir` as "yt-dlp" in the shape, replacing the one there, and
// returns its path: for the unpacked build a copy beside an "_internal" folder, else as
// placeTool does.
std::string placeYtdlp(toolBuild b, const std::string& dir);

// A fresh temporary folder for the tools the test starts: TMPDIR, TMP and TEMP name it while the
// object lives (each system reads its own), so that what a tool leaves there is the test's alone.
// Folders the test makes meanwhile are made in it too.
struct toolTempFolder {
  tempFolder dir;
  scopedEnv tmpdir{"TMPDIR", dir.path()};
  scopedEnv tmp{"TMP", dir.path()};
  scopedEnv temp{"TEMP", dir.path()};
  const std::string& path() const { return dir.path(); }
  std::string operator/(const std::string& name) const { return dir / name; }
};
// What the single-file build unpacked into `dir` and left there: its "_MEI*" folders.
std::vector<std::string> unpackedFolders(const std::string& dir);

// The yt-dlp stand-in as the per-user tools folder's yt-dlp, a stand-in FFmpeg beside it, and the
// stand-in's scenario, for tests of the service and of the built program.
struct fakeTools {
  tempFolder data, tmp;
  const std::string toolDir = data / "ZELVORINE Music Archive";
  const std::string scenarioPath = tmp / "scenario.json";
  const std::string recordPath = tmp / "record.txt";
  const std::string pidFile = tmp / "pids.txt";  // the processes of every run, see notedPids
  const std::string out = tmp / "out";           // the target folder of startForm
  scopedEnv xdg{"XDG_DATA_HOME", data.path()};
  scopedEnv localAppData{"LocalAppData", data.path()};  // the same folder on Windows
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", scenarioPath};
  scopedEnv recordEnv{"FAKE_YTDLP_RECORD", recordPath};
  toolTempFolder toolTmp;  // made last, so the folders above are not inside it

  fakeTools();
  // Writes the scenario; the stand-in takes the build's shape (placed anew when that needs it).
  void scenario(nlohmann::json rules, toolBuild build = toolBuild::plain);
  // A start request for the URLs (one per line) into `out`.
  std::string startForm(const std::string& urls) const;

 private:
  bool placedUnpacked_ = false;
};

}  // namespace testing_support

// ---- archives and digests ------------------------------------------------------------------

namespace testing_support {

struct zipEntry {
  std::string name;
  std::string content;
  bool stored = false;  // stored as is; otherwise deflated
};

// Builds a real ZIP archive with the entries in the given (central-directory) order.
void makeZip(const std::string& path, const std::vector<zipEntry>& entries);
// Flips one byte inside a stored entry's data, so its CRC-32 no longer matches.
void corrupt(const std::string& path, const std::string& marker);
// A text of about 300 kB, larger than any one read.
std::string bigText();
std::vector<std::string> sorted(std::vector<std::string> v);
// The SHA-256 of `s` in lower-case hexadecimal.
std::string digestOf(const std::string& s);
// Whether the file may be run by everyone (on Windows: whether it exists).
bool isExecutable(const std::string& path);
// `n` bytes that do not compress, the same on every call.
std::string randomBody(std::size_t n);

}  // namespace testing_support

namespace testing_support {

// One hit as yt-dlp's flat YouTube listing prints it, with the many members we ignore; `fields`
// overrides or adds members, and a member set to the text "<absent>" is left out.
std::string ytLine(const nlohmann::ordered_json& fields);

}  // namespace testing_support
