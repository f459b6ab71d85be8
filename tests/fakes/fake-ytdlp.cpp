// A stand-in for yt-dlp in tests. It honours any argument list and does what a scenario says.
//
// FAKE_YTDLP_RECORD  if set, one line per run is appended to this file: a JSON array of the
//                    arguments (argv[1..]), so tests can check exactly what the program passed.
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
//   "exit": the exit status (default 0).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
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

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  nlohmann::json args = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  if (const char* record = std::getenv("FAKE_YTDLP_RECORD")) {
    std::ofstream(record, std::ios::app | std::ios::binary)
        << args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  }
  const std::string last = argc > 1 ? argv[argc - 1] : "";

  const char* scenarioPath = std::getenv("FAKE_YTDLP_SCENARIO");
  if (!scenarioPath) return 0;
  std::ifstream in(scenarioPath, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const nlohmann::json scenario = nlohmann::json::parse(ss.str(), nullptr, false);
  if (scenario.is_discarded() || !scenario.contains("rules")) return 0;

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
    }
    return rule.value("exit", 0);
  }
  return 0;
}
