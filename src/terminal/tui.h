#pragma once
#include <string>

namespace term {

// Runs the terminal front end against the service at `base` until the user quits or the terminal
// goes away; the service is asked to stop any running download on the way out.
void runTerminal(const std::string& base, const std::string& musicFolder);

}  // namespace term
