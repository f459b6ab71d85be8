// Stands in for the Deno runtime that provisioning places beside yt-dlp. It only tells its
// version, the one thing yt-dlp asks before it uses a runtime; a test that finds this answer knows
// which runtime was started.
#include <cstdio>
#include <string>

#include "args.h"
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);  // the runtime ends its lines with "\n" there too
#endif
  const std::vector<std::string> args = fakeArgs(argc, argv);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("deno 2.9.5 (stable, release, x86_64)\n");
    return 0;
  }
  std::fprintf(stderr, "fake-deno: only --version is answered\n");
  return 1;
}
