#pragma once
// The terminal of the Linux window host. POSIX only: the Windows build has no such host, and
// nothing in the portable seam may call these.
#include <chrono>

namespace plat {

// Whether standard input is a terminal.
bool stdinIsTerminal();
// From now on SIGINT, SIGTERM and SIGHUP only set a flag, read by endSignalled(); a blocking
// read or wait they interrupt returns early instead of being resumed.
void catchEndSignals();
bool endSignalled();
// From now on the end of the process that started us arrives as SIGHUP (as if it had been sent),
// at the moment it ends: a program killed outright cannot tell its window host itself. (Linux
// ties this to the thread that started us; the program's start-up thread waits for its window
// host, so the two ends are one.)
void endWithParent();
// Whether another process group (a shell) holds the terminal as its foreground: our reads and
// drawing would then land in the middle of someone else's work.
bool terminalInBackground();
// Blocks until standard input ends or SIGINT, SIGTERM or SIGHUP arrives (true), or until `limit`
// has passed (false).
bool waitForEndOfInput(std::chrono::milliseconds limit);
// Turkish letters and the signs of the screen need a UTF-8 character set: takes the user's
// locale, and a UTF-8 one in its place when that is not UTF-8 (a session started with the plain
// C locale still gets one).
void useUtf8Locale();

}  // namespace plat
