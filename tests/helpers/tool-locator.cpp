// Prints where the tool locator finds each named tool, one line each (empty when nowhere). Copied
// into a folder of a test's own, it lets the test use that folder as the program's folder
// without putting tools beside the test binary, which other test processes share.
#include <cstdio>

#include "product/locator.h"

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) std::printf("%s\n", tool(argv[i]).c_str());
  return 0;
}
