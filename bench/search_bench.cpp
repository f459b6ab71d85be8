// Throughput of the search's own work and the time the route adds to the yt-dlp runs.
//
//   BM_collectHits       decode + filter + key + merge of a realistic 120-line listing
//                        (lines of about 1.5 KB, as yt-dlp --flat-playlist --dump-json prints them)
//   BM_decodeLines       the JSON decoding of the same lines alone
//   BM_twoToolRuns       the two yt-dlp runs of a two-source search alone (60 hits each)
//   BM_searchRoute       the whole route through HTTP for the same search
//   BM_routeAddedTime    per search, the route's time minus that of the two runs it makes
//   BM_answerAfterExit   per search, from the last run's exit to the last byte of the answer
//   BM_toolExitAlone     per run, from its exit to its being reaped, nothing else done
//
// After the runs it times python3 on the very same lines (json.loads and the ten members we
// read) and prints the ratios: decoding against Python's, and the whole collection against it.
//
// The program is its own stand-in tool: started as yt-dlp (BENCH_SEARCH_AS_YTDLP set) it prints
// 60 listing lines and exits, noting the moment of its exit where BENCH_SEARCH_EXIT_STAMP says.
#include <utility>  // before Asio under C++20 with g++ 12

#include <benchmark/benchmark.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/service.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/process.h"
#include "search/search.h"
#include "search/text.h"
#include "product/locator.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;
using ojson = nlohmann::ordered_json;

const char* const songs[] = {"Yağmur Sonrası", "Mavi Gece",          "Kırık Kalp",
                             "Dönence",        "Şimdi Uzaklardasın", "Gül Pembe",
                             "Sarı Çizmeli",   "Hep Böyle Kal",      "Ben Bir Ceviz Ağacıyım",
                             "Kuşlar",         "Aşk Kitabı",         "Yalnızlık Senfonisi"};
const char* const forms[] = {"Grup Örnek - %s (Official Video)",
                             "%s",
                             "%s | Grup Örnek",
                             "Grup Örnek - %s [HD]",
                             "Grup Örnek - %s (Canlı)",
                             "%s (Lyric Video) - Grup Örnek",
                             "GRUP ÖRNEK - %s (Remix)",
                             "Grup Örnek – %s #shorts"};

// One listing line of the size and shape yt-dlp prints for a YouTube search hit.
std::string listingLine(int i) {
  char title[256];
  std::snprintf(title, sizeof title, forms[i % 8], songs[i % 12]);
  char id[16];
  std::snprintf(id, sizeof id, "vid%08d", i);
  const std::string v = id;
  ojson hit = {
      {"_type", "url"},
      {"ie_key", "Youtube"},
      {"id", v},
      {"url", "https://www.youtube.com/watch?v=" + v},
      {"title", title},
      {"description", nullptr},
      {"duration", 90 + (i * 37) % 400},
      {"channel_id", "UC0123456789abcdefghijkl"},
      {"channel", i % 3 ? "Grup Örnek" : "Örnek Plak"},
      {"channel_url", "https://www.youtube.com/channel/UC0123456789abcdefghijkl"},
      {"uploader", i % 3 ? "Grup Örnek" : "Örnek Plak"},
      {"uploader_id", "@grupornek"},
      {"uploader_url", "https://www.youtube.com/@grupornek"},
      {"thumbnails",
       ojson::array(
           {{{"url",
              "https://i.ytimg.com/vi/" + v +
                  "/hqdefault.jpg?sqp=-oaymwEbCKgBEF5IVfKriqkDDggBFQAAiEIYAXABwAEG&rs=AOn4CLBx1"},
             {"height", 94},
             {"width", 168}},
            {{"url", "https://i.ytimg.com/vi/" + v +
                         "/hqdefault.jpg?sqp=-oaymwEcCNACELwBSFXyq4qpAw4IARUAAIhCGAFwAcABBg==&rs="
                         "AOn4CLBx4"},
             {"height", 188},
             {"width", 336}}})},
      {"timestamp", nullptr},
      {"release_timestamp", nullptr},
      {"availability", nullptr},
      {"view_count", 1000 + i * 7919},
      {"live_status", nullptr},
      {"channel_is_verified", true},
      {"__x_forwarded_for_ip", nullptr},
      {"webpage_url", "https://www.youtube.com/watch?v=" + v},
      {"original_url", "https://www.youtube.com/watch?v=" + v},
      {"webpage_url_basename", "watch"},
      {"webpage_url_domain", "youtube.com"},
      {"extractor", "youtube"},
      {"extractor_key", "Youtube"},
      {"playlist_count", 60},
      {"playlist", "Grup Örnek"},
      {"playlist_id", "Grup Örnek"},
      {"playlist_title", nullptr},
      {"playlist_uploader", nullptr},
      {"playlist_uploader_id", nullptr},
      {"n_entries", 60},
      {"playlist_index", i + 1},
      {"__last_playlist_index", 60},
      {"playlist_autonumber", i + 1},
      {"epoch", 1765800000},
      {"duration_string", "3:20"},
      {"release_year", nullptr},
      {"_version",
       {{"version", "2025.01.15"},
        {"current_git_head", nullptr},
        {"release_git_head", "c8541f8b13e743fcfa06667530d13fee8686e22a"},
        {"repository", "yt-dlp/yt-dlp"}}},
  };
  return hit.dump() + "\n";
}

std::string listing(int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) out += listingLine(i);
  return out;
}

void BM_collectHits(benchmark::State& state) {
  const std::string output = listing(120);
  const searchQuery query{"Grup Örnek", norm("Grup Örnek"), true};
  std::size_t kept = 0;
  for (auto _ : state) {
    resultList list;
    collectHits(output, "YouTube", query, list);
    kept = list.size();
    benchmark::DoNotOptimize(list);
  }
  state.SetItemsProcessed(state.iterations() * 120);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(output.size()));
  state.counters["line_bytes"] = static_cast<double>(output.size()) / 120;
  state.counters["items_kept"] = static_cast<double>(kept);
}
BENCHMARK(BM_collectHits);

// The JSON decoding alone, to tell the reader's share from the filter's and the key's.
void BM_decodeLines(benchmark::State& state) {
  const std::string output = listing(120);
  entryDecoder decoder;  // as the route keeps one for all its lines
  for (auto _ : state) {
    std::size_t ok = 0;
    for (std::size_t b = 0, e; (e = output.find('\n', b)) != std::string::npos; b = e + 1) {
      searchEntry entry;
      ok += decoder.decode(std::string_view(output).substr(b, e - b), entry);
    }
    if (ok != 120) std::abort();
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * 120);
}
BENCHMARK(BM_decodeLines);

// A service whose yt-dlp is this program, set up once.
struct routeFixture {
  fs::path dir;
  service svc;
  std::string host;
  unsigned short port = 0;
  std::string target;

  routeFixture() {
    dir = fs::temp_directory_path() / ("zelvorine-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "ZELVORINE Music Archive");
    fs::create_symlink(plat::selfPath(), dir / "ZELVORINE Music Archive" / "yt-dlp");
    ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    ::setenv("BENCH_SEARCH_AS_YTDLP", "1", 1);
    ::setenv("BENCH_SEARCH_EXIT_STAMP", (dir / "exit-stamp").c_str(), 1);
    compilePatterns();
    if (svc.open()) std::abort();
    const std::string addr = svc.server.address();
    host = addr.substr(0, addr.find(':'));
    port = static_cast<unsigned short>(std::stoi(addr.substr(addr.find(':') + 1)));
    target = "/" + svc.instanceId + "/search";
  }
  ~routeFixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // One two-source search through HTTP; the answer's body size.
  std::size_t search() {
    asio::io_context io;
    asio::ip::tcp::socket sock{io};
    sock.connect({asio::ip::make_address(host), port});
    bhttp::request<bhttp::string_body> req{bhttp::verb::post, target, 11};
    req.set(bhttp::field::host, host);
    req.set(bhttp::field::content_type, "application/x-www-form-urlencoded");
    req.body() = "q=Grup+%C3%96rnek&source=Her+ikisi&strict=yes";
    req.prepare_payload();
    bhttp::write(sock, req);
    beast::flat_buffer buf;
    bhttp::response<bhttp::string_body> res;
    bhttp::read(sock, buf, res);
    if (res.result_int() != 200) std::abort();
    return res.body().size();
  }

  // One yt-dlp run as the search makes it, without the route around it; the bytes it printed.
  std::size_t oneRun(const char* prefix = "scsearch60:") {
    const auto run =
        plat::runCollected(tool("yt-dlp"),
                           {"--ignore-config", "--flat-playlist", "--dump-json", "--skip-download",
                            "--socket-timeout", "15", "--", std::string(prefix) + "Grup Örnek"},
                           {.deadline = clk::now() + std::chrono::seconds(75)});
    return run.output.size();
  }

  // The two yt-dlp runs that search makes, without the route around them.
  std::size_t twoRuns() { return oneRun("ytsearch60:") + oneRun("scsearch60:"); }
};

routeFixture& fixture() {
  static routeFixture f;
  return f;
}

void BM_twoToolRuns(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.twoRuns());
}
BENCHMARK(BM_twoToolRuns)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_searchRoute(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(f.search());
}
BENCHMARK(BM_searchRoute)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2);

// Alternates the two measurements so that both see the same machine load; the reported time per
// iteration is the route's time minus the runs' time.
void BM_routeAddedTime(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    const auto a = clk::now();
    benchmark::DoNotOptimize(f.twoRuns());
    const auto b = clk::now();
    benchmark::DoNotOptimize(f.search());
    const auto c = clk::now();
    state.SetIterationTime(std::chrono::duration<double>((c - b) - (b - a)).count());
  }
}
// A fixed count: a minimum time would be counted in the small manual times, at ever more runs.
BENCHMARK(BM_routeAddedTime)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

// CLOCK_MONOTONIC, the clock every process of the machine shares, in nanoseconds.
long long monotonicNs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1'000'000'000LL + ts.tv_nsec;
}

// Times from the moment the (last) stand-in run noted its exit to the end of `work`, in manual
// time, with their median and least as counters: on a shared machine one descheduled moment
// weighs heavily on the mean.
template <class Work>
void timeSinceExit(benchmark::State& state, Work work) {
  auto& f = fixture();
  std::vector<double> ms;
  for (auto _ : state) {
    benchmark::DoNotOptimize(work(f));
    const long long ended = monotonicNs();
    long long exited = 0;
    std::ifstream(f.dir / "exit-stamp") >> exited;
    if (exited <= 0 || exited > ended) std::abort();
    state.SetIterationTime(static_cast<double>(ended - exited) / 1e9);
    ms.push_back(static_cast<double>(ended - exited) / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["min_ms"] = ms.front();
}

// What the user waits for beyond the tools themselves: the last run has ended, the answer is
// still to come.
void BM_answerAfterExit(benchmark::State& state) {
  timeSinceExit(state, [](routeFixture& f) { return f.search(); });
}
BENCHMARK(BM_answerAfterExit)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The part of that which is the stand-in's own ending: from its note to its being reaped, with
// nothing to decode. The process's teardown comes after the note it can leave.
void BM_toolExitAlone(benchmark::State& state) {
  timeSinceExit(state, [](routeFixture& f) { return f.oneRun(); });
}
BENCHMARK(BM_toolExitAlone)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// Prints as usual and keeps the figures the ratios are made of, by benchmark function.
class figuresReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> itemsPerSecond;
  std::map<std::string, double> milliseconds;
  std::map<std::string, double> medianMilliseconds;
  std::map<std::string, double> minMilliseconds;

  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      const std::string& name = r.run_name.function_name;
      if (const auto it = r.counters.find("items_per_second"); it != r.counters.end())
        itemsPerSecond[name] = it->second.value;
      if (const auto it = r.counters.find("median_ms"); it != r.counters.end())
        medianMilliseconds[name] = it->second.value;
      if (const auto it = r.counters.find("min_ms"); it != r.counters.end())
        minMilliseconds[name] = it->second.value;
      if (r.time_unit == benchmark::kMillisecond) milliseconds[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

// Python's own decoding of the same lines, as a front end written in it would do it. Timed in
// processor time, as the benchmarks above are, so that the machine's other load counts for
// neither side.
constexpr char pythonDecode[] = R"(import json, sys, time
lines = [l for l in open(sys.argv[1], encoding="utf-8").read().split("\n") if l]
def once():
    for line in lines:
        d = json.loads(line)
        (d.get("title"), d.get("track"), d.get("artist"), d.get("url"), d.get("webpage_url"),
         d.get("id"), d.get("uploader"), d.get("duration"), d.get("is_live"), d.get("live_status"))
rounds, start = 0, time.process_time()
while True:
    once()
    rounds += 1
    took = time.process_time() - start
    if took >= float(sys.argv[2]):
        break
print(rounds * len(lines) / took)
)";

// Lines per second python3 decodes the listing at; 0 when it cannot run.
double pythonRate(const std::string& output) {
  const std::string python = plat::searchPath("python3");
  if (python.empty()) return 0;
  const fs::path file =
      fs::temp_directory_path() / ("zelvorine-bench-lines-" + std::to_string(::getpid()));
  std::ofstream(file, std::ios::binary) << output;
  const auto run = plat::runCollected(python, {"-c", pythonDecode, file.string(), "3"});
  fs::remove(file);
  if (run.status.failed) return 0;
  return std::atof(run.output.c_str());
}

void printRatios(figuresReporter& figures) {
  const double decode = figures.itemsPerSecond["BM_decodeLines"];
  const double collect = figures.itemsPerSecond["BM_collectHits"];
  if (decode > 0 || collect > 0) {
    const double python = pythonRate(listing(120));
    if (python <= 0) {
      std::printf("python3 did not run: no ratios\n");
    } else {
      std::printf("python3 json.loads + the ten members, same lines: %.0f lines/s\n", python);
      if (decode > 0) std::printf("decode: %.1f× Python (goal: at least 5×)\n", decode / python);
      if (collect > 0)
        std::printf(
            "collect (decode + filter + key + merge): %.1f× Python's decoding "
            "(goal: at least 3×)\n",
            collect / python);
    }
  }
  const auto median = [&](const char* name) { return figures.medianMilliseconds[name]; };
  const auto least = [&](const char* name) { return figures.minMilliseconds[name]; };
  if (figures.medianMilliseconds.count("BM_answerAfterExit") &&
      figures.medianMilliseconds.count("BM_toolExitAlone")) {
    std::printf(
        "answer after the last tool's exit: median %.3f ms (least %.3f ms), of which the "
        "tool's own ending until reaped %.3f ms (least %.3f ms)\n",
        median("BM_answerAfterExit"), least("BM_answerAfterExit"), median("BM_toolExitAlone"),
        least("BM_toolExitAlone"));
    std::printf("route's time after the last tool's exit: %.3f ms (goal: at most 1 ms)\n",
                median("BM_answerAfterExit") - median("BM_toolExitAlone"));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("BENCH_SEARCH_AS_YTDLP")) {
    const std::string out = listing(60);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    if (const char* stamp = std::getenv("BENCH_SEARCH_EXIT_STAMP"))
      std::ofstream(stamp) << monotonicNs();
    std::_Exit(0);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  figuresReporter figures;
  benchmark::RunSpecifiedBenchmarks(&figures);
  printRatios(figures);
  benchmark::Shutdown();
  return 0;
}
