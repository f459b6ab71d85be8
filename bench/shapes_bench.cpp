// What the shape of yt-dlp's release build costs: the single-file build, whose launcher unpacks
// its runtime into a new temporary folder on every start and removes it at the end, against the
// unpacked build, which starts from the folder beside it. Both are the tests' yt-dlp stand-in in
// that shape, the single-file one unpacking a runtime of the real size (70 MB in 140 files).
// Prints, from one run:
//   - the median wall time of a "--version" start each way, and their ratio;
//   - the median time of a 20-item download batch each way through the service (the worker
//     running the stand-in once per item, each item a line of progress and a conversion by a
//     process of its own, as FFmpeg is), and their ratio.
// The stand-in only writes its runtime, where the real launcher decompresses it first, and
// neither build imports anything: the gap in the field (with an antivirus scanner reading every
// new file on Windows) is wider than the one shown here.
#include <utility>  // before Asio under C++20 with g++ 12

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/service.h"
#include "platform/process.h"
#include "state/state.h"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;
using nlohmann::json;

constexpr long long payloadBytes = 70LL * 1000 * 1000;
constexpr int starts = 15;
constexpr int rounds = 3;
constexpr int items = 20;

enum class shape { singleFile, unpacked };

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench-shapes: %s\n", why.c_str());
  std::exit(1);
}

// The stand-in's scenario for the shape, with `rules`.
void writeScenario(const fs::path& file, shape s, json rules) {
  json scenario = {{"rules", std::move(rules)}};
  if (s == shape::singleFile) {
    scenario["launcher"] = true;
    scenario["payloadBytes"] = payloadBytes;
  } else {
    scenario["unpacked"] = true;
  }
  std::ofstream(file, std::ios::binary) << scenario.dump();
}

// The stand-in as "yt-dlp" in `dir`, in the shape; the unpacked build beside its "_internal".
void place(const fs::path& dir, shape s) {
  fs::remove(dir / "yt-dlp");
  fs::remove_all(dir / "_internal");
  fs::copy_file(FAKE_YTDLP, dir / "yt-dlp");
  if (s == shape::unpacked) {
    fs::create_directories(dir / "_internal");
    std::ofstream(dir / "_internal" / "version", std::ios::binary) << "2026.10.26\n";
  }
}

double secondsSince(clk::time_point t0) {
  return std::chrono::duration<double>(clk::now() - t0).count();
}

// One "--version" start of the tool, timed.
double timedStart(const fs::path& tool) {
  const auto t0 = clk::now();
  const plat::collected r = plat::runCollected(tool.string(), {"--version"});
  const double s = secondsSince(t0);
  if (r.startFailed || r.status.failed || r.output != "2026.10.26\n")
    fail("--version answered \"" + r.output + "\" (" + r.status.text + ")");
  return s;
}

std::string post(unsigned short port, const std::string& target, const std::string& body) {
  asio::io_context io;
  asio::ip::tcp::socket sock{io};
  sock.connect({asio::ip::make_address("127.0.0.1"), port});
  bhttp::request<bhttp::string_body> req{bhttp::verb::post, target, 11};
  req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port));
  req.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
  req.body() = body;
  req.prepare_payload();
  bhttp::write(sock, req);
  boost::beast::flat_buffer buf;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(sock, buf, res);
  return res.body();
}

// One batch of `items` URLs through the start route, timed until the worker is done.
double timedBatch(service& svc, unsigned short port, const fs::path& out) {
  std::string urls;
  for (int i = 1; i <= items; ++i)
    urls += (i > 1 ? "%0A" : "") + std::string("http://bench.test/") + std::to_string(i);
  const auto t0 = clk::now();
  const std::string answer =
      post(port, "/" + svc.instanceId + "/start",
           "permit=yes&format=mp3&quality=0&dir=" + out.string() + "&urls=" + urls);
  if (answer != "OK") fail("start refused: " + answer);
  for (;;) {
    {
      checkedLock lock(svc.state.stateMu);
      if (!svc.state.running) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double s = secondsSince(t0);
  checkedLock lock(svc.state.stateMu);
  if (svc.state.tracks.size() != static_cast<std::size_t>(items)) fail("the batch lost items");
  for (const track& t : svc.state.tracks)
    if (t.Status != "Tamamlandı") fail("an item ended as \"" + t.Status + "\"");
  return s;
}

}  // namespace

int main() {
  const fs::path work = fs::temp_directory_path() / ("bench-shapes-" + std::to_string(::getpid()));
  const fs::path tmp = work / "tmp", toolDir = work / "data" / "ZELVORINE Music Archive";
  const fs::path scenario = work / "scenario.json", out = work / "out";
  fs::create_directories(tmp);
  fs::create_directories(toolDir);
  fs::create_directories(out);
  // The single-file build unpacks into the temporary folder: ours, on the system's file system.
  ::setenv("TMPDIR", tmp.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  ::setenv("FAKE_YTDLP_SCENARIO", scenario.c_str(), 1);
  std::ofstream(toolDir / "ffmpeg").flush();

  std::printf(
      "yt-dlp's release builds as the stand-in models them (single-file: %.0f MB unpacked "
      "on every start)\n",
      payloadBytes / 1e6);

  // Starts, alternating, so that the machine's other load weighs on both alike.
  const fs::path singleDir = work / "single-file", unpackedDir = work / "unpacked";
  fs::create_directories(singleDir);
  fs::create_directories(unpackedDir);
  place(singleDir, shape::singleFile);
  place(unpackedDir, shape::unpacked);
  std::vector<double> single, unpacked;
  for (int i = 0; i <= starts; ++i) {
    writeScenario(scenario, shape::singleFile, json::array());
    const double s = timedStart(singleDir / "yt-dlp");
    writeScenario(scenario, shape::unpacked, json::array());
    const double u = timedStart(unpackedDir / "yt-dlp");
    if (i == 0) continue;  // warm-up
    single.push_back(s);
    unpacked.push_back(u);
  }
  const double singleStart = median(single), unpackedStart = median(unpacked);
  std::printf(
      "  --version, median of %d starts: single-file %.1f ms, unpacked %.1f ms; "
      "single-file / unpacked %.1f\n",
      starts, singleStart * 1e3, unpackedStart * 1e3, singleStart / unpackedStart);

  service svc;
  if (svc.open()) fail("the service did not open");
  const auto port = static_cast<unsigned short>(
      std::stoi(svc.baseURL.substr(svc.baseURL.rfind(':') + 1, svc.baseURL.rfind('/'))));
  const json rules = {{{"match", ""},
                       {"actions",
                        {{{"out", "[download] 100.0% of 3.00MiB at 10.00MiB/s ETA 00:00\n"}},
                         {{"convert", (out / "item.mp3").string()}}}}}};
  std::vector<double> singleBatch, unpackedBatch;
  for (int round = 0; round < rounds; ++round)
    for (shape s : {shape::singleFile, shape::unpacked}) {
      place(toolDir, s);
      writeScenario(scenario, s, rules);
      (s == shape::singleFile ? singleBatch : unpackedBatch).push_back(timedBatch(svc, port, out));
    }
  const double singleTime = median(singleBatch), unpackedTime = median(unpackedBatch);
  std::printf(
      "  %d-item batch through the service, median of %d: single-file %.2f s, unpacked "
      "%.2f s; single-file / unpacked %.1f\n",
      items, rounds, singleTime, unpackedTime, singleTime / unpackedTime);

  // Every clean end removed its folder: anything left would be a fault of the stand-in.
  const bool clean = fs::is_empty(tmp);
  fs::remove_all(work);
  if (!clean) fail("a single-file run left its folder behind at a clean end");
  return 0;
}
