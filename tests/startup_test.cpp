// The program's start-up up to its desktop window: a start that cannot go on is reported, once,
// through the one report function, and leaves no window script behind.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/service.h"
#include "product/desktop.h"
#include "platform/files.h"
#include "support/support.h"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Reports are recorded here instead of reaching the screen.
struct reports {
  std::vector<std::string> got;
  reports() {
    setStartFailureSink([this](const std::string& why) { got.push_back(why); });
  }
  ~reports() { setStartFailureSink({}); }
};

// The system's temporary folder for this process.
struct scopedTemp {
#ifdef _WIN32
  scopedEnv tmp, temp;
  explicit scopedTemp(const std::string& dir) : tmp("TMP", dir), temp("TEMP", dir) {}
#else
  scopedEnv tmpdir;
  explicit scopedTemp(const std::string& dir) : tmpdir("TMPDIR", dir) {}
#endif
};

enum class fault { noTemporaryFolder, noWindowHost, hostDoesNotStart };

struct startCase {
  const char* name;
  fault f;
  std::string said;  // how the report begins
};
void PrintTo(const startCase& c, std::ostream* os) { *os << c.name; }

struct startupTest : ::testing::TestWithParam<startCase> {};

TEST_P(startupTest, ReportsWhyTheWindowCannotOpen) {
  const startCase& c = GetParam();
  tempFolder bin, tmp;
  scopedEnv path("PATH", bin.path());
  scopedTemp temp(c.f == fault::noTemporaryFolder ? tmp / "missing" : tmp.path());
  if (c.f == fault::hostDoesNotStart) {
    // Found on the search path, but no program: the system refuses to start it.
    const std::string host = bin / product::windowHost;
    writeFile(host, "not a program\n", true);
  }
  reports r;
  service svc;
  runProgram(svc);
  ASSERT_EQ(r.got.size(), 1u);
  EXPECT_EQ(r.got[0].rfind(c.said, 0), 0u) << r.got[0];
  // The service had started: only the window was missing.
  EXPECT_FALSE(svc.baseURL.empty());
  EXPECT_TRUE(listDir(tmp.path()).empty());
}

const std::string host = product::windowHost;

INSTANTIATE_TEST_SUITE_P(
    Faults, startupTest,
    ::testing::Values(
#ifdef _WIN32
        // Only PowerShell runs a script the program writes; the Linux window host reads none.
        startCase{"NoTemporaryFolder", fault::noTemporaryFolder,
                  "Pencere betiği geçici klasöre yazılamadı.\nAyrıntı: "},
#endif
        startCase{"NoWindowHost", fault::noWindowHost,
                  host + " bulunamadı; program penceresi açılamıyor."},
        startCase{"HostDoesNotStart", fault::hostDoesNotStart,
                  host + " başlatılamadı; program penceresi açılamıyor.\nAyrıntı: "}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Startup, AWindowThatRanIsNoFailure) {
  tempFolder bin, tmp;
  const std::string quit = bin / "quit";
#ifdef _WIN32
  fs::copy_file(fakePath("fake-powershell"), bin / "powershell.exe");
  scopedEnv q("FAKE_POWERSHELL_QUIT", std::nullopt);
#else
  fs::copy_file(fakePath("fake-window"), bin / "zelvorine-window");
  scopedEnv q("FAKE_WINDOW_QUIT", std::nullopt);
#endif
  scopedEnv path("PATH", bin.path());
  scopedTemp temp(tmp.path());
  reports r;
  service svc;
  runProgram(svc);
  EXPECT_TRUE(r.got.empty());
  EXPECT_TRUE(listDir(tmp.path()).empty());
}

}  // namespace
