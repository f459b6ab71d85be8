#pragma once
// The program from its start to the end of its desktop window, and the one way it tells the user
// that it cannot start.
#include <functional>
#include <string>

struct service;

// Opens the service and runs the desktop window until it closes. When the program cannot start
// (no loopback listener, no window), says why through reportStartFailure and returns; the
// program then ends as after a closed window, with status 0.
void runProgram(service& svc);

// Tells the user that the program cannot start and why (`why`: Turkish sentences). A program
// without a console window would otherwise end without a trace: on Windows this shows a message
// box with the product name as its caption and returns once it is closed; elsewhere it writes
// the same text to standard error.
void reportStartFailure(const std::string& why);

// For tests: where reports go instead of the user's screen. An empty function restores the
// screen.
void setStartFailureSink(std::function<void(const std::string& why)> sink);
