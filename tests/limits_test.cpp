// The built program under hostile load, from outside: idle connections by the hundred under
// descriptor and thread limits, large bodies, huge tool output lines and malformed requests.
// Whatever a local process sends, the service lives, stays small and answers.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/scope.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "support/support.h"

namespace {

using namespace testing_support;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

// A field of /proc/PID/status as a number ("VmHWM" in kB, "Threads"); -1 when the process is gone.
long procStatus(std::int64_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

bool alive(std::int64_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  in >> pidField >> name >> state;
  return in && state != "Z" && state != "X";
}

// Resource limits of the program's process. Threads count per user, so a thread limit of the
// program alone needs a user of its own: it runs under an otherwise unused one (root only).
struct limits {
  int descriptors = 0;  // 0: unchanged
  int threads = 0;
};

// The built program in a folder of its own with the window stand-in beside it, and the fake
// yt-dlp and an FFmpeg file in its tools folder, started as a user starts it.
struct program {
  tempFolder dir, tmp, data;
  const std::string record = dir / "address.txt", quit = dir / "quit";
  const std::string toolDir = data / "ZELVORINE Music Archive";
  const std::string scenarioPath = data / "scenario.json";
  scopedEnv r{"FAKE_WINDOW_RECORD", record}, q{"FAKE_WINDOW_QUIT", quit};
  scopedEnv t{"TMPDIR", tmp.path()}, path{"PATH", data / "no-path"};
  scopedEnv xdg{"XDG_DATA_HOME", data.path()};
  scopedEnv scenarioEnv{"FAKE_YTDLP_SCENARIO", scenarioPath};
  plat::process proc;
  bool ended = false;
  std::string base;

  program() {
    fs::copy_file(programPath("zelvorine"), dir / "zelvorine");
    fs::copy_file(fakePath("fake-window"), dir / "zelvorine-window");
    makeDir(toolDir);
    fs::copy_file(fakePath("fake-ytdlp"), toolDir + "/yt-dlp");
    writeFile(toolDir + "/ffmpeg", "", true);
    // Another user must be able to leave its address and window script here.
    for (const std::string& d : {dir.path(), tmp.path()})
      fs::permissions(d, fs::perms::all, fs::perm_options::replace);
  }

  ~program() {
    writeFile(quit, "");
    if (proc.started() && !ended) {
      proc.kill();
      proc.wait();
    }
  }

  void scenario(const json& rules) { writeFile(scenarioPath, json{{"rules", rules}}.dump()); }

  // Starts the program; false (with the test failed) when it gave no address.
  bool start(limits l = {}) {
    std::string exe = dir / "zelvorine";
    std::vector<std::string> args;
    if (l.descriptors || l.threads) {
      args = {"--"};
      if (l.threads) args.insert(args.begin(), "--nproc=" + std::to_string(l.threads));
      if (l.descriptors) args.insert(args.begin(), "--nofile=" + std::to_string(l.descriptors));
      args.push_back(exe);
      exe = "/usr/bin/prlimit";
    }
    if (l.threads) {
      const std::string user = std::to_string(60000 + getpid() % 5000);
      args.insert(args.begin(),
                  {"--reuid=" + user, "--regid=" + user, "--clear-groups", "--", exe});
      exe = "/usr/bin/setpriv";
    }
    if (error e = proc.start(exe, args, plat::stdio::none)) {
      ADD_FAILURE() << e.text;
      return false;
    }
    if (!eventually([&] { return fileExists(record); })) {
      ADD_FAILURE() << "the program gave no address";
      return false;
    }
    base = readFile(record);
    base.pop_back();
    return true;
  }

  std::string target(const std::string& route) const {
    return base.substr(base.find('/', std::string("http://").size())) + route;
  }

  // Closes the window and expects the program to end normally.
  void end() {
    writeFile(quit, "");
    const plat::exitStatus st = proc.wait();
    ended = true;
    EXPECT_FALSE(st.failed) << st.text;
  }
};

std::string statusLine(const std::string& answer) { return answer.substr(0, answer.find("\r\n")); }

TEST(BlackBoxLimits, IdleConnectionsByTheHundredDoNotTakeTheServiceDown) {
  struct testCase {
    const char* name;
    limits l;
    bool threadsRunOut;  // the limit is below the connection limit: thread creation fails
  };
  const testCase cases[] = {
      {"256 descriptors", {256, 0}, false},
      {"200 threads", {0, 200}, false},
      {"24 threads", {0, 24}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.l.threads && geteuid() != 0) {
      std::cout << "[ SKIPPED  ] " << c.name << ": a thread limit for one program needs root\n";
      continue;
    }
    program p;
    ASSERT_TRUE(p.start(c.l));
    std::vector<rawClient> idle;
    for (int i = 0; i < 300; ++i) idle.emplace_back(p.base);
    for (const auto& client : idle) ASSERT_TRUE(client.connected());

    // Each connection is served (and waits quietly for its request), refused with 503, or, when
    // no thread could be made for it, closed. The service takes them in the order they came, so
    // all have their answer once the last one has: it comes after the 64 that can be served.
    EXPECT_TRUE(eventually(
        [&] {
          for (auto& client : idle) client.receiveAll(0);
          return idle.back().closed();
        },
        10));
    int served = 0, refused = 0, closed = 0;
    for (auto& client : idle) {
      const std::string got = client.receiveAll(0);
      if (got.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0) == 0) {
        ++refused;
      } else if (got.empty() && client.closed()) {
        ++closed;
      } else {
        EXPECT_EQ(got, "");
        ++served;
      }
    }
    RecordProperty(c.name, std::to_string(served) + " served, " + std::to_string(refused) +
                               " refused, " + std::to_string(closed) + " closed");
    EXPECT_LE(served, 64);
    EXPECT_EQ(served + refused + closed, 300);
    if (c.threadsRunOut) {
      EXPECT_GT(closed, 0);
    } else {
      EXPECT_EQ(closed, 0);
      EXPECT_EQ(served, 64);
    }
    ASSERT_TRUE(alive(p.proc.pid()));
    // What it cannot serve now, it refuses at once.
    const auto busy = get(p.base + "/status");
    EXPECT_TRUE(busy.status == 503 || (c.threadsRunOut && busy.status == 0)) << busy.status;

    // The idle clients leave: the next status request is answered.
    idle.clear();
    const auto left = std::chrono::steady_clock::now();
    EXPECT_TRUE(eventually([&] { return get(p.base + "/status").status == 200; }, 1));
    EXPECT_LT(std::chrono::steady_clock::now() - left, 1s);
    EXPECT_TRUE(alive(p.proc.pid()));
    p.end();
  }
}

TEST(BlackBoxLimits, LargeBodiesAreNeverHeld) {
  program p;
  ASSERT_TRUE(p.start());
  constexpr std::size_t size = 64 << 20;
  struct kind {
    std::string target;
    bool chunked;
    int status;
  };
  const kind kinds[] = {
      {"/" + std::string(48, 'f') + "/start", false, 404},  // no identifier needed
      {p.target("/start"), false, 413},
      {p.target("/start"), true, 413},
      {p.target("/status"), true, 413},
  };
  std::vector<int> statuses(16, -1);
  {
    std::vector<std::jthread> clients;
    for (std::size_t i = 0; i < statuses.size(); ++i)
      clients.emplace_back([&, i] {
        const kind& k = kinds[i % 4];
        rawClient client(p.base);
        client.send("POST " + k.target + " HTTP/1.1\r\nHost: x\r\n" +
                    (k.chunked ? std::string("Transfer-Encoding: chunked\r\n")
                               : "Content-Length: " + std::to_string(size) + "\r\n") +
                    "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
        const std::string piece(1 << 20, 'x');
        char hex[16];
        std::snprintf(hex, sizeof hex, "%zx\r\n", piece.size());
        // The server may stop reading at any point; the client stops writing once it does.
        for (std::size_t sent = 0; sent < size; sent += piece.size())
          if (!client.send(k.chunked ? hex + piece + "\r\n" : piece)) break;
        if (k.chunked) client.send("0\r\n\r\n");
        const std::string answer = client.receiveUntil("\r\n", 30);
        statuses[i] = answer.size() > 12 ? std::stoi(answer.substr(9, 3)) : 0;
      });
  }
  for (std::size_t i = 0; i < statuses.size(); ++i)
    EXPECT_EQ(statuses[i], kinds[i % 4].status) << i;
  const long peakKb = procStatus(p.proc.pid(), "VmHWM");
  RecordProperty("peakResidentKb", std::to_string(peakKb));
  EXPECT_GT(peakKb, 0);
  EXPECT_LT(peakKb, 100 * 1000) << "peak resident set " << peakKb << " kB";
  EXPECT_EQ(get(p.base + "/status").status, 200);
  p.end();
}

TEST(BlackBoxLimits, HugeLogLinesKeepTheStatusSmallAndTheStopQuick) {
  program p;
  const std::string reached = p.data / "reached", go = p.data / "go";
  constexpr int lines = 600;
  p.scenario({{{"match", ""},
               {"actions",
                {{{"repeat", std::string(1'000'000, 'x') + "\n"}, {"count", lines}},
                 {{"touch", reached}},
                 {{"waitFile", go}}}}}});
  ASSERT_TRUE(p.start());
  scopeExit release([&] { writeFile(go, ""); });
  const auto started = post(p.base + "/start", form({{"permit", "yes"},
                                                     {"dir", p.data / "out"},
                                                     {"format", "mp3"},
                                                     {"quality", "0"},
                                                     {"urls", "http://a.test/1"}}));
  ASSERT_EQ(started.body, "OK");
  ASSERT_TRUE(eventually([&] { return fileExists(reached); }, 60));
  // The worker has read every line once the tool waits; the log then holds all of them.
  std::string status;
  ASSERT_TRUE(eventually(
      [&] {
        status = get(p.base + "/status").body;
        return json::parse(status)["log"].size() == static_cast<std::size_t>(lines);
      },
      30));
  RecordProperty("statusBytes", std::to_string(status.size()));
  EXPECT_LT(status.size(), 10'000'000u);

  // A front end polls without pause while the user presses stop, so a stop mostly finds a status
  // answer being built. The median of several stops tells the waiting apart from a machine
  // that is busy with other tests for a moment.
  std::vector<double> tookMs;
  {
    std::jthread poller([&](std::stop_token polling) {
      while (!polling.stop_requested()) get(p.base + "/status");
    });
    std::this_thread::sleep_for(200ms);
    for (int i = 0; i < 5; ++i) {
      const auto before = std::chrono::steady_clock::now();
      EXPECT_EQ(post(p.base + "/stop").status, 200);
      tookMs.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
              .count());
    }
  }
  std::sort(tookMs.begin(), tookMs.end());
  RecordProperty("stopMs", testing::PrintToString(tookMs));
  EXPECT_LT(tookMs[2], 100) << "stop took " << testing::PrintToString(tookMs) << " ms";
  EXPECT_TRUE(eventually(
      [&] { return get(p.base + "/status").body.find("\"running\":false") != std::string::npos; }));
  p.end();
}

TEST(BlackBoxLimits, BadRequestsAreAnsweredAndClosed) {
  program p;
  ASSERT_TRUE(p.start());
  struct testCase {
    const char* name;
    std::string bytes;
    std::string status;
  };
  const std::string start = p.target("/start");
  const testCase cases[] = {
      {"garbage", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bad field", "GET " + start + " HTTP/1.1\r\nHost\r\n\r\n", "HTTP/1.1 400 Bad Request"},
      {"bad length", "POST " + start + " HTTP/1.1\r\nContent-Length: -1\r\n\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"bad chunk", "POST " + start + " HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nxyz\r\n",
       "HTTP/1.1 400 Bad Request"},
      {"body too large", "POST " + start + " HTTP/1.1\r\nContent-Length: 1048577\r\n\r\n",
       "HTTP/1.1 413 Payload Too Large"},
      {"head too large",
       "GET " + start + " HTTP/1.1\r\nCookie: " + std::string(70000, 'c') + "\r\n\r\n",
       "HTTP/1.1 431 Request Header Fields Too Large"},
  };
  for (const auto& c : cases) {
    rawClient client(p.base);
    client.send(c.bytes);
    const std::string answer = client.receiveAll(5);
    EXPECT_EQ(statusLine(answer), c.status) << c.name;
    EXPECT_TRUE(client.closed()) << c.name;
  }
  EXPECT_EQ(get(p.base + "/status").status, 200);
  p.end();
}

}  // namespace
#endif  // _WIN32
