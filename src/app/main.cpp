// ZELVORINE Music Archive: a local service with a desktop front end. The program lives as long as
// its desktop window; it always ends with status 0.
#include "app/service.h"
#include "app/startup.h"
#include "platform/process.h"
#include "search/text.h"

int main() {
  // First, before any thread starts: a terminal closed under us, Ctrl+C or a plain kill must
  // take the running tools along instead of leaving them to run on unwatched.
  plat::exitOnEndSignals();
  // A tool's descendant that leaves its process group must still end with its tool.
  plat::adoptEscapedDescendants();
  // Before the first request can arrive, so no search pays for compiling the title patterns.
  compilePatterns();
  service svc;
  runProgram(svc);
  // A download worker or a request thread may still be using the service: ending the process at
  // once takes them with it, instead of destroying the shared state under them. Any tool still
  // running is killed first.
  plat::exitNow(0);
}
