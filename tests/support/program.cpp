#include <filesystem>

#include "platform/paths.h"
#include "support/support.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <csignal>
#endif

namespace testing_support {

namespace {
namespace fs = std::filesystem;
fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
}  // namespace

programRun::programRun() {
  const auto set = [this](const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<scopedEnv>(name, std::move(value)));
  };
  fs::copy_file(u8(programPath("zelvorine")), u8(dir / ("zelvorine" + std::string(paths::exeSuffix))));
#ifdef _WIN32
  fs::copy_file(u8(fakePath("fake-powershell")), u8(bin / "powershell.exe"));
  set("FAKE_POWERSHELL_RECORD", record_);
  set("FAKE_POWERSHELL_QUIT", quit);
  set("TMP", tmp.path());
  set("TEMP", tmp.path());
#else
  fs::copy_file(fakePath("fake-window"), dir / "zelvorine-window");
  set("FAKE_WINDOW_RECORD", record_);
  set("FAKE_WINDOW_QUIT", quit);
  set("FAKE_WINDOW_TERMINATED", terminated);
  set("TMPDIR", tmp.path());
#endif
  set("PATH", bin.path());
}

programRun::~programRun() {
  if (!program_.started() || ended_) {
    writeFile(quit, "");
    return;
  }
#ifdef _WIN32
  program_.kill();  // the program's job holds its tools' jobs too
#else
  endFromOutside(SIGTERM);  // the program ends its tools itself
#endif
  program_.wait();
  writeFile(quit, "");
}

bool programRun::start() {
  if (program_.start(dir / ("zelvorine" + std::string(paths::exeSuffix)), {}, plat::stdio::none))
    return false;
  if (!eventually([&] { return fileExists(record_); }, 60)) return false;
  // Linux: the address alone; Windows: PowerShell's seven arguments, the address last.
  std::string text = readFile(record_);
  std::erase(text, '\r');
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
#ifdef _WIN32
  if (lines.size() < 7) return false;
  base = lines[6];
#else
  if (lines.empty()) return false;
  base = lines[0];
#endif
  return true;
}

void programRun::endFromOutside([[maybe_unused]] int sig) {
#ifdef _WIN32
  if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(program_.pid()))) {
    TerminateProcess(h, 1);
    CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(program_.pid()), sig);
#endif
}

plat::exitStatus programRun::wait() {
  ended_ = true;
  return program_.wait();
}

}  // namespace testing_support
