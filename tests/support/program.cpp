// The built program run as a user runs it, beside a stand-in window host.
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "platform/paths.h"
#include "support/support.h"

namespace testing_support {

namespace {
namespace fs = std::filesystem;
fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
}  // namespace

programRun::programRun() {
  const auto set = [this](const char* name, std::optional<std::string> value) {
    env_.push_back(std::make_unique<scopedEnv>(name, std::move(value)));
  };
  fs::copy_file(u8(programPath("zelvorine")),
                u8(dir / ("zelvorine" + std::string(paths::exeSuffix))));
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
  endFromOutside(SIGTERM);  // the program ends its tools itself
  program_.wait();
  writeFile(quit, "");
}

bool programRun::start() {
  // Why a start failed goes to the test's output: under Wine it has been rare and unexplained.
  const auto failed = [](const std::string& why) {
    std::fprintf(stderr, "the program's run did not start: %s\n", why.c_str());
    return false;
  };
  // Shared, not a tree of its own: what the program started is its own business, and the tests
  // look at exactly that (under Wine, a process inside a job object now and then stalls when it
  // starts a thread, and the program starts one per connection).
  if (const error e = program_.start(dir / ("zelvorine" + std::string(paths::exeSuffix)), {},
                                     plat::stdio::none, plat::tree::shared))
    return failed(e.text);
  if (!eventually([&] { return fileExists(record_); }, 60))
    return failed("the window host got no address in 60 s");
  // Linux: the address alone; Windows: PowerShell's seven arguments, the address last.
  std::string text = readFile(record_);
  std::erase(text, '\r');
  std::vector<std::string> lines;
  for (std::size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
#ifdef _WIN32
  if (lines.size() < 7) return failed("the window host was given: " + text);
  base = lines[6];
#else
  if (lines.empty()) return failed("the window host was given nothing");
  base = lines[0];
#endif
  return true;
}

void programRun::endFromOutside([[maybe_unused]] int sig) {
#ifdef _WIN32
  program_.kill();  // the one process: it was started without a job
#else
  ::kill(static_cast<pid_t>(program_.pid()), sig);
#endif
}

plat::exitStatus programRun::wait() {
  ended_ = true;
  return program_.wait();
}

}  // namespace testing_support
