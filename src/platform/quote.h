#pragma once
// Windows command lines. A Windows program receives one command-line string, not an argument
// vector; the Microsoft C runtime of the child splits it again. These functions build the string
// so that every argument reaches the child unchanged. They are pure text rules, compiled and
// tested on every platform; only the Win32 layer uses them.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace quote {

// One argument quoted for the Microsoft C runtime's splitting rules: quotes only when needed
// (empty, or holding white space or a quote), a quote escaped with a backslash, and a run of
// backslashes doubled only where it comes before a quote (inside or closing the argument).
std::string arg(std::string_view a);

// The program name followed by the quoted arguments. The runtime reads the program name by a
// simpler rule (up to the next space, or between two quotes with no escapes), which is safe
// because a Windows file name never holds a quote.
std::string commandLine(std::string_view exe, const std::vector<std::string>& args);

// Batch files (.bat, .cmd) are not programs: Windows runs them through cmd.exe, which reads the
// command line with its own rules, so "&", "|", "%" and quotes in an argument could run other
// commands. The result is the command line for `cmdExe` that runs `script` with each argument
// reaching the script as one literal parameter (%1, %*): the line is kept inside cmd's quoting,
// "%" is neutralised, and an argument holding a line break or NUL (which cmd cannot carry) or
// a script name that cannot be quoted is refused with an error.
result<std::string> batchCommandLine(std::string_view cmdExe, std::string_view script,
                                     const std::vector<std::string>& args);

// Whether `exe` names a batch file (by its extension, case-insensitively).
bool isBatchFile(std::string_view exe);

}  // namespace quote
