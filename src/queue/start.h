#pragma once
// The start route: checks a download request, creates the target folder and the queue rows, and
// starts the download worker.
#include <cstddef>

#include "http/http.h"
#include "state/state.h"

// Larger request bodies contribute no form fields.
inline constexpr std::size_t startBodyLimit = 100000;

void handleStart(sharedState& st, const http::request& req, http::response& res);
