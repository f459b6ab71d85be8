// How the download worker and the status route share the machine under load: four clients poll
// the status route back to back while the worker ingests a tool that prints 300,000 progress
// lines as fast as it can. Prints the worker's ingest rate and the status latency (median, 99th
// percentile), with and without the pollers, and their ratios. The same four clients then poll a
// path the service does not know (no lock, no work, a 404): what the worker keeps beside them is
// the share of the processors that any four busy clients leave it, the yardstick for the first.
//
// The program is its own stand-in tool: started as yt-dlp (BENCH_AS_YTDLP names a file of lines
// written beforehand) it copies the file to its output and exits, so that what is measured is
// the worker and not the making of the lines.
#include <utility>  // before Asio under C++20 with g++ 12

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "app/service.h"
#include "platform/environment.h"
#include "state/state.h"
#include "state/status.h"
#include "product/locator.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

constexpr int lineCount = 300000;
constexpr int pollers = 4;

void writeLines(const fs::path& file) {
  std::ofstream out(file, std::ios::binary);
  char line[96];
  for (int i = 0; i < lineCount; ++i) {
    const int n = std::snprintf(line, sizeof line,
                                "[download] %5.1f%% of 3.00MiB at 10.00MiB/s ETA 00:%02d\n",
                                100.0 * i / lineCount, i % 60);
    out.write(line, n);
  }
}

int actAsTool(const char* linesFile) {
  const int fd = ::open(linesFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  std::vector<char> buf(1 << 20);
  ssize_t n;
  while ((n = ::read(fd, buf.data(), buf.size())) > 0)
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(1, buf.data() + done, static_cast<std::size_t>(n - done));
      if (w <= 0) return 1;
      done += w;
    }
  // A failed read must fail the run: a short batch would show as a faster worker.
  return n < 0 ? 1 : 0;
}

// One keep-alive connection to the service.
struct client {
  asio::io_context io;
  asio::ip::tcp::socket sock{io};
  beast::flat_buffer buf;
  std::string host;

  explicit client(unsigned short port) {
    sock.connect({asio::ip::make_address("127.0.0.1"), port});
    host = "127.0.0.1:" + std::to_string(port);
  }
  std::string call(bhttp::verb verb, const std::string& target, const std::string& body = "") {
    bhttp::request<bhttp::string_body> req{verb, target, 11};
    req.set(bhttp::field::host, host);
    if (verb == bhttp::verb::post) {
      req.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
      req.body() = body;
      req.prepare_payload();
    }
    bhttp::write(sock, req);
    bhttp::response<bhttp::string_body> res;
    bhttp::read(sock, buf, res);
    return std::move(res.body());
  }
};

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

struct batchResult {
  double seconds = 0;
  std::vector<double> latenciesMs;
};

// Runs one batch of one URL; with pollers, measures the status route while the batch runs.
batchResult runBatch(service& svc, unsigned short port, const std::string& prefix,
                     const std::string& dir, int pollerCount, std::chrono::microseconds pause = {},
                     bool idle = false, const std::string& polled = "/status") {
  batchResult r;
  std::atomic<bool> done{false};
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int i = 0; i < pollerCount; ++i)
    threads.emplace_back([&] {
      client c(port);
      std::vector<double> mine;
      while (!done) {
        const auto t0 = clk::now();
        c.call(bhttp::verb::get, prefix + polled);
        mine.push_back(std::chrono::duration<double, std::milli>(clk::now() - t0).count());
        if (pause.count() > 0) std::this_thread::sleep_for(pause);
      }
      std::lock_guard lock(mu);
      r.latenciesMs.insert(r.latenciesMs.end(), mine.begin(), mine.end());
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // pollers under way

  client c(port);
  const auto t0 = clk::now();
  if (idle) {
    // The same polling with no batch: what the machine gives without the worker.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    done = true;
    for (auto& t : threads) t.join();
    r.seconds = std::chrono::duration<double>(clk::now() - t0).count();
    return r;
  }
  const std::string answer =
      c.call(bhttp::verb::post, prefix + "/start",
             "permit=yes&format=mp3&quality=0&urls=http://bench.test/1&dir=" + dir);
  if (answer != "OK") {
    std::fprintf(stderr, "start refused: %s\n", answer.c_str());
    std::exit(1);
  }
  for (;;) {
    {
      checkedLock lock(svc.state.stateMu);
      if (!svc.state.running) break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  r.seconds = std::chrono::duration<double>(clk::now() - t0).count();
  done = true;
  for (auto& t : threads) t.join();
  checkedLock lock(svc.state.stateMu);
  if (svc.state.tracks.empty() || svc.state.tracks[0].Status != "Tamamlandı") {
    std::fprintf(stderr, "the batch did not complete\n");
    std::exit(1);
  }
  return r;
}

}  // namespace

int main() {
  if (const char* linesFile = std::getenv("BENCH_AS_YTDLP")) return actAsTool(linesFile);

  const fs::path work =
      fs::temp_directory_path() / ("bench-download-" + std::to_string(::getpid()));
  const fs::path toolDir = work / "ZELVORINE Music Archive";
  fs::create_directories(toolDir);
  fs::create_symlink(plat::selfPath(), toolDir / "yt-dlp");
  std::ofstream(toolDir / "ffmpeg").flush();
  writeLines(work / "lines.txt");
  ::setenv("XDG_DATA_HOME", work.c_str(), 1);
  ::setenv("BENCH_AS_YTDLP", (work / "lines.txt").c_str(), 1);

  service svc;
  if (svc.open()) return 1;
  const std::string prefix = "/" + svc.instanceId;
  const auto port = static_cast<unsigned short>(
      std::stoi(svc.baseURL.substr(svc.baseURL.rfind(':') + 1, svc.baseURL.rfind('/'))));
  const std::string dir = (work / "out").string();

  runBatch(svc, port, prefix, dir, 0);  // warm-up
  std::printf("download worker, %d progress lines; status route polled by %d clients\n", lineCount,
              pollers);
  bool met = true;
  // Back to back is the worst case (the pollers alone can fill the CPUs); every 10 ms is still a
  // hundred times what a front end asks (once a second).
  for (const auto& [name, pause] : {std::pair{"back to back", std::chrono::microseconds(0)},
                                    std::pair{"every 10 ms ", std::chrono::microseconds(10000)}}) {
    // Three rounds of the conditions side by side, each figure the median of its three: the
    // load other programs put on the machine comes and goes, and weighs on all alike.
    const bool control = pause.count() == 0;
    std::vector<double> aloneRates, idleP99s, idleMedians, rates, p99s, medians, controlRates;
    std::size_t idleAnswers = 0, answers = 0;
    for (int round = 0; round < 3; ++round) {
      batchResult idle = runBatch(svc, port, prefix, dir, pollers, pause, true);
      idleAnswers += idle.latenciesMs.size();
      idleMedians.push_back(percentile(idle.latenciesMs, 0.5));
      idleP99s.push_back(percentile(idle.latenciesMs, 0.99));
      aloneRates.push_back(lineCount / runBatch(svc, port, prefix, dir, 0).seconds);
      batchResult loaded = runBatch(svc, port, prefix, dir, pollers, pause);
      answers += loaded.latenciesMs.size();
      rates.push_back(lineCount / loaded.seconds);
      medians.push_back(percentile(loaded.latenciesMs, 0.5));
      p99s.push_back(percentile(loaded.latenciesMs, 0.99));
      if (control)
        controlRates.push_back(
            lineCount /
            runBatch(svc, port, prefix, dir, pollers, pause, false, "/unknown").seconds);
    }
    const double aloneRate = percentile(aloneRates, 0.5), rate = percentile(rates, 0.5);
    const double idleP99 = percentile(idleP99s, 0.5), p99 = percentile(p99s, 0.5);
    std::printf("  pollers %s, no batch: %zu answers, median %.3f ms, p99 %.3f ms\n", name,
                idleAnswers, percentile(idleMedians, 0.5), idleP99);
    std::printf("  pollers %s, ingest alone: %.0f lines/s\n", name, aloneRate);
    std::printf("  pollers %s, ingesting: %.0f lines/s; %zu answers, median %.3f ms, p99 %.3f ms\n",
                name, rate, answers, percentile(medians, 0.5), p99);
    std::printf(
        "  pollers %s: ingest with pollers / alone %.2f (goal: at least 0.5), "
        "p99 ingesting / p99 idle %.2f (goal: at most 1.5)\n",
        name, rate / aloneRate, p99 / idleP99);
    if (control) {
      const double controlRate = percentile(controlRates, 0.5);
      std::printf(
          "  pollers %s on an unknown path (no lock, no work): ingest %.0f lines/s, "
          "with pollers / alone %.2f; status pollers / these %.2f\n",
          name, controlRate, controlRate / aloneRate, rate / controlRate);
    }
    met = met && p99 < 2.0 && rate >= 100000;
  }
  std::printf("  goals (p99 < 2 ms, >= 100000 lines/s): %s\n", met ? "met" : "MISSED");

  // What the status route still does under the lock with a full log: the tool lookups the
  // answer needs, and joining the lines.
  constexpr int calls = 2000;
  auto t0 = clk::now();
  for (int i = 0; i < calls; ++i) {
    http::response res;
    handleStatus(svc.state, http::request{}, res);
  }
  const double statusUs =
      std::chrono::duration<double, std::micro>(clk::now() - t0).count() / calls;
  t0 = clk::now();
  int found = 0;
  for (int i = 0; i < calls; ++i) found += !tool("yt-dlp").empty() && !tool("ffmpeg").empty();
  const double lookupUs =
      std::chrono::duration<double, std::micro>(clk::now() - t0).count() / calls;
  if (found != calls) {
    std::fprintf(stderr, "the tools went missing\n");
    return 1;
  }
  std::size_t logLines = 0;
  {
    checkedLock lock(svc.state.stateMu);
    logLines = svc.state.logLines.size();
  }
  std::printf(
      "  status route, %zu log lines: %.1f µs per answer under the lock, of which tool "
      "lookups %.1f µs\n",
      logLines, statusUs, lookupUs);
  fs::remove_all(work);
  return 0;
}
