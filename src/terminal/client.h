#pragma once
// The front end's calls to the service, over libcurl. Every call has a time limit, so a service
// that has gone away never freezes the screen for longer than that.
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "terminal/model.h"
#include "terminal/queue-view.h"

namespace term {

inline constexpr std::chrono::milliseconds postLimit{3000};
inline constexpr std::chrono::milliseconds statusLimit{2000};
inline constexpr std::chrono::milliseconds searchLimit{165000};

struct httpAnswer {
  bool ok = false;       // a 2xx answer arrived in time
  long code = 0;         // the status code, 0 when no answer arrived
  bool refused = false;  // nobody listens at the address: the service is not there
  std::string body;
  std::string error;  // why it failed, when it failed: the service's words, or ours (no HTTP code)
};

// What the user reads when a request got no answer: libcurl's result `code` in Turkish, with
// libcurl's own English `detail` in parentheses where no Turkish text says it better.
std::string transferFailure(int code, const std::string& detail);

// Call once before any other thread starts; libcurl's global set-up is not thread-safe.
void initClient();

// `abort`, when given and set, ends the transfer early (the answer then fails).
httpAnswer httpGet(const std::string& url, std::chrono::milliseconds limit,
                   const std::atomic<bool>* abort = nullptr);
httpAnswer httpPost(const std::string& url, const std::string& form,
                    std::chrono::milliseconds limit, const std::atomic<bool>* abort = nullptr);

// Posts the fields as a form to base + "/" + route; the answer is not read. Returns the failure's
// message, or nullopt on success.
std::optional<std::string> post(const std::string& base, const std::string& route,
                                const formFields& fields,
                                std::chrono::milliseconds limit = postLimit);

// The search request: the hits, or one failed record that carries the failure's message.
std::vector<searchRecord> runSearch(const std::string& base, const formFields& fields,
                                    const std::atomic<bool>* abort = nullptr,
                                    std::chrono::milliseconds limit = searchLimit);

// The status poll: the answer, or nothing on any failure (no answer in time, an error, an
// unreadable body); `refused` tells a service that has gone from one that is merely slow.
struct polled {
  std::optional<statusAnswer> status;
  bool refused = false;
};
polled pollStatus(const std::string& base, std::chrono::milliseconds limit = statusLimit);

// The download centre of the service; nothing on any failure.
std::optional<queueAnswer> pollQueue(const std::string& base,
                                     std::chrono::milliseconds limit = statusLimit);

// Polls in a row that find nobody listening before a window takes the program for ended.
inline constexpr int refusedPollsEnd = 3;

}  // namespace term
