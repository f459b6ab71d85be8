// A child process for the platform layer's tests. The first argument picks what it does:
//   args ...         prints every further argument hex-encoded, one per line, then "end"
//   interleave N     writes N numbered lines alternately to standard output and error
//   sleep            prints "started" and then sleeps for a minute
//   exit N           exits with status N
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "args.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args = fakeArgs(argc, argv);
  if (args.empty()) return 2;
  const std::string& mode = args[0];
  if (mode == "args") {
    static constexpr char digits[] = "0123456789abcdef";
    for (std::size_t i = 1; i < args.size(); ++i) {
      std::string hex = "arg:";
      for (unsigned char c : args[i]) {
        hex += digits[c >> 4];
        hex += digits[c & 0xF];
      }
      std::printf("%s\n", hex.c_str());
    }
    std::printf("end\n");
    return 0;
  }
  if (mode == "interleave" && args.size() > 1) {
    const int n = std::atoi(args[1].c_str());
    for (int i = 0; i < n; ++i) {
      std::FILE* to = i % 2 == 0 ? stdout : stderr;
      std::fprintf(to, "%s %d\n", i % 2 == 0 ? "out" : "err", i);
      std::fflush(to);
    }
    return 0;
  }
  if (mode == "sleep") {
    std::printf("started\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(std::chrono::seconds(60));
    return 0;
  }
  if (mode == "exit" && args.size() > 1) return std::atoi(args[1].c_str());
  return 2;
}
