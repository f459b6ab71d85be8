// HTTPS GET through libcurl: the only network client of the program, used to fetch the tools.
#include <curl/curl.h>

#include <mutex>

#include "platform/https-system.h"
#include "platform/https-text.h"
#include "platform/https.h"

namespace plat {
namespace {

// libcurl's global set-up is not safe to race with other threads, so it runs once.
void initCurl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct transfer {
  CURL* curl = nullptr;
  httpsSink* sink = nullptr;
  const httpsOptions& options;
  bool statusSent = false;
  bool stoppedBySink = false;
  bool stoppedByUser = false;

  // The status goes out before the first byte of the body, and only for the final answer: with
  // redirects followed, libcurl hands us no body of an intermediate answer.
  bool sendStatus() {
    if (statusSent) return true;
    statusSent = true;
    long code = 0;
    curl_off_t length = -1;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!sink->status(static_cast<int>(code), length)) {
      stoppedBySink = true;
      return false;
    }
    return true;
  }
};

std::size_t onBody(char* ptr, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<transfer*>(user);
  const std::size_t len = size * n;
  if (!t->sink) return len;
  if (!t->sendStatus()) return CURL_WRITEFUNC_ERROR;
  if (len > 0 && !t->sink->data(ptr, len)) {
    t->stoppedBySink = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return len;
}

// libcurl calls this about once a second even while nothing arrives, so a stop is seen at once.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<transfer*>(user);
  if (t->options.stopped && t->options.stopped()) {
    t->stoppedByUser = true;
    return 1;
  }
  return 0;
}

// Our wording where both clients see the same failure, else libcurl's.
std::string reason(const transfer& t, CURLcode rc, const char* detail) {
  if (rc == CURLE_TOO_MANY_REDIRECTS) return std::string(httpsText::tooManyRedirects);
  if (rc == CURLE_UNSUPPORTED_PROTOCOL) return std::string(httpsText::notHttps);
  if (rc == CURLE_OPERATION_TIMEDOUT) return httpsText::stalled(t.options.stallSeconds);
  long code = 0;
  curl_easy_getinfo(t.curl, CURLINFO_RESPONSE_CODE, &code);
  curl_off_t got = 0, announced = -1;
  curl_easy_getinfo(t.curl, CURLINFO_SIZE_DOWNLOAD_T, &got);
  curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
  if (code != 0 && announced >= 0 && got < announced)
    return httpsText::brokenOff(static_cast<std::uint64_t>(got),
                                static_cast<std::uint64_t>(announced));
  return detail[0] ? std::string(detail) : curl_easy_strerror(rc);
}

}  // namespace

namespace sys {

// One GET. With a sink the body goes there and redirects are followed; without one, the answer's
// redirect target is read and nothing is followed.
error httpsPerform(const std::string& url, httpsSink* sink, const httpsOptions& options,
                   std::string* location) {
  initCurl();
  CURL* curl = curl_easy_init();
  if (!curl) return error::of(httpsText::request(url) + "cannot create a transfer");
  transfer t{curl, sink, options};
  char detail[CURL_ERROR_SIZE] = {};

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, detail);
  // Worker threads must not get signals from the resolver's time-outs.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, sink ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
  // A download that is checked against a server certificate must not be redirected to plain
  // HTTP, where anyone on the way could answer instead of the server.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
  // No overall time limit: a large archive on a slow line may take as long as it takes. Only a
  // transfer that has all but stopped is given up.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.stallBytes));
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stallSeconds));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(curl);
  error out;
  if (t.stoppedByUser) {
    out = error::of(std::string(httpsText::stoppedText));
  } else if (rc == CURLE_OK) {
    if (sink) {
      // An answer without a body (204, or an empty 200) still has a status to report.
      t.sendStatus();
    } else {
      long code = 0;
      char* target = nullptr;
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
      curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
      if (code >= 300 && code < 400 && target)
        *location = target;
      else
        out = error::of(httpsText::request(url) + httpsText::notRedirect(static_cast<int>(code)));
    }
  } else if (!t.stoppedBySink) {
    out = error::of(httpsText::request(url) + reason(t, rc, detail));
  }
  curl_easy_cleanup(curl);
  return out;
}

}  // namespace sys
}  // namespace plat
