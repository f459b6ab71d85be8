#pragma once
#include "http/http.h"
#include "state/state.h"

// The status route: the shared state and whether both tools can be found, as JSON.
void handleStatus(sharedState& st, const http::request& req, http::response& res);
