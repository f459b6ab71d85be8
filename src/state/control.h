#pragma once
// Control routes of the front ends: stop the running batch, end the program, pick a folder.
#include "http/http.h"
#include "state/state.h"

// Asks the batch to stop and kills its running download (the tool and everything it started) at
// once. Always an empty 200.
void handleStop(sharedState& st, const http::request& req, http::response& res);

// Ends the program at once, without an answer, taking running tools (a search's) and on Linux the
// window host along; refused with 409 while a batch or a provisioning run is active.
void handleExit(sharedState& st, const http::request& req, http::response& res);

// Shows the system's folder dialog; the answer is the chosen folder, or empty after a cancel.
void handlePick(const http::request& req, http::response& res);
