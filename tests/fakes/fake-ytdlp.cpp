// A stand-in for yt-dlp in tests. It honours any argument list and does what a scenario says.
//
// FAKE_YTDLP_RECORD  if set, one line per run is appended to this file: a JSON array of the
//                    arguments (argv[1..]), so tests can check exactly what the program passed.
//                    Only the process started first records.
// FAKE_YTDLP_SCENARIO  path of a JSON file:
//   {"rules": [{"match": "scsearch60:", "actions": [...], "exit": 1}, ...]}
//   The first rule whose "match" text occurs in the LAST argument (the search term or the URL)
//   applies; "" matches every run. Without a matching rule the fake prints nothing and exits 0.
//   Actions, done in order, output flushed after each:
//     {"out": "text"}                 write the text to standard output as is (no newline added)
//     {"err": "text"}                 write the text to standard error
//     {"hex": "ff0a"}                 write raw bytes (for invalid UTF-8) to standard output
//     {"repeat": "text", "count": N}  write the text N times to standard output
//     {"sleep": seconds}              sleep (fractions allowed)
//     {"pid": "path"}                 write the fake's own process id to the file
//     {"touch": "path"}               create the file (tells a test that this point was reached)
//     {"waitFile": "path"}            wait until the file exists
//     {"convert": "path", "seconds": S}  convert, as yt-dlp has FFmpeg do: S seconds of work
//                                     (default 0), and only then the file appears at the path
//     {"raise": N}                    end itself with signal N (POSIX)
//     {"closeOutput": true}           close standard output and error (the process runs on)
//     {"escape": "path", "seconds": S}  (POSIX) leave a process behind that has left the tool's
//                                     process group and session (setsid and a double fork) and
//                                     holds the output for S seconds; its id goes to the file
//     {"deno": "path"}                look for the JavaScript runtime as yt-dlp on Linux does
//                                     (the first "deno" in a folder of PATH), run it with
//                                     --version and append two lines to the file: the runtime's
//                                     path ("" when none) and the first line it printed
//   "exit": the exit status (default 0).
//
// More members of the scenario give the stand-in the shape of a yt-dlp release build, as users
// get them (without either member it is one process that also does FFmpeg's work itself):
//   "unpacked": true   the unpacked build: the program beside its folder "_internal", which it
//                      finds from its own location (a symbolic link to it is followed). Without
//                      that folder it cannot start and exits with status 255. Its "convert" starts
//                      a copy of the program (the converter) that holds the output too, as FFmpeg
//                      does.
//   "launcher": true   the single-file build. The process started is only a launcher: on every
//                      start it first unpacks its runtime into a new folder "_MEI<random>" under
//                      the temporary folder (POSIX: the first of TMPDIR, TEMP, TMP that names a
//                      folder, else /tmp; Windows: GetTempPath, which reads TMP, then TEMP),
//                      then starts a copy of itself (the worker) that inherits its standard output
//                      and error and cannot run without that folder, waits for it, removes the
//                      folder and ends as the worker ended (after a signal: by the same signal).
//                      The worker runs the rules, and its "convert" starts a third copy (the
//                      converter). A launcher that is killed removes nothing: its folder stays
//                      behind, as the real one's does. It forwards no signal, as a forced kill
//                      cannot be forwarded.
//   "payloadBytes": N  what the launcher unpacks, in files of at most 512 KiB (default 65536).
//   "launcherWaits": false  the launcher leaves at once, its worker running on (its folder stays).
//   "pids": "path"     every process appends "<role> <pid>" to the file: "tool" (without a
//                      launcher), "launcher" (once its folder is unpacked), "worker",
//                      "converter" (the plain shape converts in its own process and writes its
//                      pid once more).
//
// With "--version" as the only argument, in any shape and without a scenario too, it prints the
// first line of <folder of the executable>/_internal/version, else "2026.10.26".
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
extern char** environ;
#endif

namespace {

// A tool whose reader has gone fails, as yt-dlp does when its output pipe breaks; POSIX ends
// it with SIGPIPE, Windows only fails the write.
void failIfBroken(FILE* f) {
  if (std::ferror(f)) std::_Exit(1);
}

void emit(FILE* f, const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), f);
  std::fflush(f);
  failIfBroken(f);
}

std::string fromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string envOr(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  return v ? v : fallback;
}

void setEnv(const char* name, const std::string& value) {
#ifdef _WIN32
  SetEnvironmentVariableA(name, value.c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

void notePid(const nlohmann::json& scenario, const char* role) {
  if (!scenario.contains("pids")) return;
  const std::string line = std::string(role) + " " + std::to_string(getpid()) + "\n";
  std::ofstream(scenario["pids"].get<std::string>(), std::ios::app | std::ios::binary)
      << line << std::flush;
}

// The work of FFmpeg: it takes a while, and its file appears only at the end.
int convert(const std::string& file, double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  std::ofstream(file, std::ios::binary) << "audio";
  return 0;
}

// Closes standard output and error for good, as a tool that is done talking but not done.
void closeOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
#ifdef _WIN32
  CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
  CloseHandle(GetStdHandle(STD_ERROR_HANDLE));
#else
  ::close(1);
  ::close(2);
#endif
}

// A descendant that leaves the tool's process group, as a daemonising helper does: out of reach
// of a kill of the group, and re-parented away from the tool. It holds the tool's output.
void escape(const std::string& pidFile, double seconds) {
#ifdef _WIN32
  (void)pidFile;
  (void)seconds;
#else
  std::fflush(nullptr);
  const pid_t first = fork();
  if (first == 0) {
    setsid();
    if (fork() == 0) {
      std::ofstream(pidFile + ".tmp") << getpid();
      std::filesystem::rename(pidFile + ".tmp", pidFile);
      std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
      std::_Exit(0);
    }
    std::_Exit(0);
  }
  if (first > 0) waitpid(first, nullptr, 0);
  // Only once it is under way does the tool go on (and perhaps end).
  while (first > 0 && !std::filesystem::exists(pidFile))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
#endif
}

// Ends the process by the signal, with its default effect and without a core file.
[[noreturn]] void endBySignal(int sig) {
#ifndef _WIN32
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
#endif
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  std::_Exit(128 + sig);
}

// How a copy ended: its exit status, or the signal that ended it (POSIX).
struct ending {
  int code = 0;
  int sig = 0;
};

// Starts a copy of this program in another stage, with our arguments, standard streams and
// environment.
#ifdef _WIN32
using child = HANDLE;

child startCopy(const std::string& stage, char**) {
  setEnv("FAKE_YTDLP_STAGE", stage);
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) std::_Exit(70);
  self.resize(n);
  std::wstring line = GetCommandLineW();
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(self.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                      nullptr, &si, &pi))
    std::_Exit(70);
  CloseHandle(pi.hThread);
  return pi.hProcess;
}

ending waitFor(child c) {
  WaitForSingleObject(c, INFINITE);
  DWORD code = 70;
  GetExitCodeProcess(c, &code);
  CloseHandle(c);
  return {static_cast<int>(code), 0};
}
#else
using child = pid_t;

child startCopy(const std::string& stage, char** argv) {
  setEnv("FAKE_YTDLP_STAGE", stage);
  pid_t pid = 0;
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) std::_Exit(70);
  return pid;
}

ending waitFor(child c) {
  int status = 0;
  while (waitpid(c, &status, 0) < 0) {
  }
  if (WIFSIGNALED(status)) return {0, WTERMSIG(status)};
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 70, 0};
}
#endif

// The status to end with as the copy ended; a copy ended by a signal ends us by the same.
int endAs(const ending& e) {
  if (e.sig != 0) endBySignal(e.sig);
  return e.code;
}

// The runtime as yt-dlp on Linux finds it: the first "deno" in a folder of PATH.
std::string findDeno() {
#ifdef _WIN32
  const char separator = ';';
  const char* const name = "deno.exe";
#else
  const char separator = ':';
  const char* const name = "deno";
#endif
  const std::string list = envOr("PATH", "");
  for (std::size_t b = 0; b <= list.size();) {
    std::size_t e = list.find(separator, b);
    if (e == std::string::npos) e = list.size();
    const std::string folder = list.substr(b, e - b);
    b = e + 1;
    if (folder.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(folder) / name;
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
  return "";
}

// The first line a program prints when run with --version; "" when it cannot be run.
std::string versionLine(const std::string& exe) {
  std::string out;
#ifdef _WIN32
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return "";
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + std::filesystem::path(exe).wstring() + L"\" --version";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = writeEnd;
  si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  const BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &si, &pi);
  CloseHandle(writeEnd);
  if (ok) {
    char buf[256];
    DWORD n = 0;
    while (ReadFile(readEnd, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(readEnd);
#else
  if (FILE* p = popen(("'" + exe + "' --version").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
#endif
  return out.substr(0, out.find('\n'));
}

// ---- the shapes of the release builds ----------------------------------------------------------

namespace fs = std::filesystem;

// A path through the environment; on Windows in UTF-16, as a folder name may hold any character.
void setEnvPath(const char* name, const fs::path& value) {
#ifdef _WIN32
  SetEnvironmentVariableW(std::wstring(name, name + std::strlen(name)).c_str(),
                          value.wstring().c_str());
#else
  setenv(name, value.c_str(), 1);
#endif
}

fs::path envPath(const char* name) {
#ifdef _WIN32
  const std::wstring wide(name, name + std::strlen(name));
  std::wstring buf(32768, L'\0');
  const DWORD n = GetEnvironmentVariableW(wide.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return fs::path(buf);
#else
  const char* v = std::getenv(name);
  return v ? fs::path(v) : fs::path();
#endif
}

// The folder of this program's executable, links followed, as a release build finds its runtime.
fs::path selfDir() {
#ifdef _WIN32
  std::wstring self(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()));
  if (n == 0 || n >= self.size()) return {};
  self.resize(n);
  return fs::path(self).parent_path();
#else
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path();
#endif
}

std::string utf8(const fs::path& p) {
  const std::u8string s = p.u8string();
  return std::string(s.begin(), s.end());
}

// A start that the real build's loader refuses: one line on standard error, status 255.
[[noreturn]] void refuseStart(const std::string& why) {
  emit(stderr, "[PYI-" + std::to_string(getpid()) + ":ERROR] " + why + "\n");
  std::_Exit(255);
}

// Where the single-file build unpacks: the temporary folder as the platform names it.
fs::path tempRoot() {
#ifdef _WIN32
  std::wstring buf(MAX_PATH + 2, L'\0');
  const DWORD n = GetTempPathW(static_cast<DWORD>(buf.size()), buf.data());
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return fs::path(buf);
#else
  for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
    const fs::path candidate = envPath(name);
    std::error_code ec;
    if (!candidate.empty() && fs::is_directory(candidate, ec)) return candidate;
  }
  return "/tmp";
#endif
}

// A new folder "_MEI<random>" under the temporary folder.
fs::path makeUnpackFolder() {
  const fs::path root = tempRoot();
  if (root.empty()) refuseStart("Could not find a temporary directory!");
#ifdef _WIN32
  std::random_device rng;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path folder = root / ("_MEI" + std::to_string(100000 + rng() % 900000));
    if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
#else
  std::string pattern = (root / "_MEIXXXXXX").string();
  if (mkdtemp(pattern.data())) return pattern;
#endif
  refuseStart("Could not create temporary directory!");
}

// The launcher's first work on every start: the runtime written out, file by file.
fs::path unpack(long long bytes) {
  const fs::path folder = makeUnpackFolder();
  constexpr long long fileSize = 512 * 1024;
  // Bytes that look like compressed data, not a run of zeros a file system might treat kindly.
  std::string block(static_cast<std::size_t>(fileSize), '\0');
  std::minstd_rand noise(12345);
  for (char& c : block) c = static_cast<char>(noise());
  long long left = bytes < 0 ? 0 : bytes;
  // At least one file, the one the worker looks for.
  for (int i = 0; i == 0 || left > 0; ++i) {
    const long long n = left < fileSize ? left : fileSize;
    std::ofstream out(folder / ("payload-" + std::to_string(i)), std::ios::binary);
    out.write(block.data(), static_cast<std::streamsize>(n));
    out.close();
    if (!out) refuseStart("Failed to extract payload-" + std::to_string(i));
    left -= n;
  }
  return folder;
}

// The version a release build reports: what its "_internal" folder says, else the floor's.
std::string buildVersion() {
  std::ifstream in(selfDir() / "_internal" / "version", std::ios::binary);
  if (!in) return "2026.10.26";
  std::string line;
  std::getline(in, line);
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  const std::string stage = envOr("FAKE_YTDLP_STAGE", "");
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  const char* record = std::getenv("FAKE_YTDLP_RECORD");
  if (record && stage.empty()) {
    std::ofstream(record, std::ios::app | std::ios::binary)
        << args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  const std::string last = argc > 1 ? argv[argc - 1] : "";
  nlohmann::json scenario = nlohmann::json::object();
  if (const char* scenarioPath = std::getenv("FAKE_YTDLP_SCENARIO")) {
    std::ifstream in(scenarioPath, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    scenario = nlohmann::json::parse(ss.str(), nullptr, false);
    if (!scenario.is_object()) scenario = nlohmann::json::object();
  }

  if (stage == "converter") {
    notePid(scenario, "converter");
    return convert(envOr("FAKE_YTDLP_FILE", ""), std::stod(envOr("FAKE_YTDLP_SECONDS", "0")));
  }
  const bool launcher = scenario.value("launcher", false);
  const bool unpacked = !launcher && scenario.value("unpacked", false);
  if (launcher && stage.empty()) {
    const fs::path folder = unpack(scenario.value("payloadBytes", 65536LL));
    setEnvPath("FAKE_YTDLP_UNPACKED", folder);
    notePid(scenario, "launcher");
    const child worker = startCopy("worker", argv);
    if (!scenario.value("launcherWaits", true)) return 0;
    const ending end = waitFor(worker);
    std::error_code ec;
    fs::remove_all(folder, ec);
    return endAs(end);
  }
  if (launcher) {
    const fs::path folder = envPath("FAKE_YTDLP_UNPACKED");
    std::error_code ec;
    if (folder.empty() || !fs::is_regular_file(folder / "payload-0", ec))
      refuseStart("Failed to load the runtime unpacked to '" + utf8(folder) + "'");
  }
  if (unpacked) {
    std::error_code ec;
    if (!fs::is_directory(selfDir() / "_internal", ec))
      refuseStart("Failed to load the runtime from '" + utf8(selfDir() / "_internal") + "'");
  }
  if (argc == 2 && std::string(argv[1]) == "--version") {
    emit(stdout, buildVersion() + "\n");
    return 0;
  }
  if (!scenario.contains("rules")) return 0;
  notePid(scenario, launcher ? "worker" : "tool");

  for (const auto& rule : scenario["rules"]) {
    if (last.find(rule.value("match", std::string())) == std::string::npos) continue;
    for (const auto& a : rule.value("actions", nlohmann::json::array())) {
      if (a.contains("out")) emit(stdout, a["out"].get<std::string>());
      if (a.contains("err")) emit(stderr, a["err"].get<std::string>());
      if (a.contains("hex")) emit(stdout, fromHex(a["hex"].get<std::string>()));
      if (a.contains("repeat")) {
        const std::string text = a["repeat"].get<std::string>();
        const long long count = a.value("count", 1LL);
        for (long long i = 0; i < count; ++i) std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
        failIfBroken(stdout);
      }
      if (a.contains("sleep"))
        std::this_thread::sleep_for(std::chrono::duration<double>(a["sleep"].get<double>()));
      if (a.contains("pid")) std::ofstream(a["pid"].get<std::string>()) << getpid();
      if (a.contains("touch")) std::ofstream(a["touch"].get<std::string>()).flush();
      if (a.contains("waitFile")) {
        const std::string path = a["waitFile"].get<std::string>();
        while (!std::filesystem::exists(path))
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (a.contains("convert")) {
        const std::string file = a["convert"].get<std::string>();
        const double seconds = a.value("seconds", 0.0);
        if (launcher || unpacked) {
          // FFmpeg is a process of its own, holding the output it inherited.
          setEnv("FAKE_YTDLP_FILE", file);
          setEnv("FAKE_YTDLP_SECONDS", std::to_string(seconds));
          if (const int code = endAs(waitFor(startCopy("converter", argv))); code != 0) return code;
        } else {
          notePid(scenario, "converter");
          convert(file, seconds);
        }
      }
      if (a.contains("raise")) endBySignal(a["raise"].get<int>());
      if (a.contains("closeOutput")) closeOutput();
      if (a.contains("escape")) escape(a["escape"].get<std::string>(), a.value("seconds", 60.0));
      if (a.contains("deno")) {
        const std::string runtime = findDeno();
        const std::string version = runtime.empty() ? "" : versionLine(runtime);
        std::ofstream(a["deno"].get<std::string>(), std::ios::app | std::ios::binary)
            << runtime << '\n'
            << version << '\n';
      }
    }
    return rule.value("exit", 0);
  }
  return 0;
}
