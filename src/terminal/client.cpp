/*
 * Carries out the terminal front end's HTTP calls to the local service through libcurl, one easy
 * handle per call. `perform` does the transfer: it gathers the body through `collectBody`, may
 * stop early through `watchAbort`, and sets `ok`, `error` and `refused` on the answer. `httpGet`
 * and `httpPost` are thin entry points to it, and `post`, `runSearch`, `pollStatus` and
 * `pollQueue` build on them and parse the bodies. `initClient` must run first.
 */
#include "terminal/client.h"

#include "base/ascii.h"

#include <curl/curl.h>

namespace term {

namespace {

// Returning the full byte count accepts every chunk; a smaller return would make libcurl fail the
// transfer.
size_t collectBody(char* data, size_t size, size_t n, void* user) {
  static_cast<std::string*>(user)->append(data, size * n);
  return size * n;
}

// A nonzero return makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK, which
// `transferFailure` reports as a cancel.
int watchAbort(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* abort = static_cast<const std::atomic<bool>*>(user);
  return abort && abort->load() ? 1 : 0;
}

httpAnswer perform(const std::string& url, const std::string* form, std::chrono::milliseconds limit,
                   const std::atomic<bool>* abort) {
  httpAnswer a;
  CURL* c = curl_easy_init();
  if (!c) {
    a.error = "HTTP istemcisi başlatılamadı";
    return a;
  }
  // Zeroed so that an empty first byte after a failure means libcurl left no detail and
  // `curl_easy_strerror` is used instead.
  char detail[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  // Signals would otherwise interrupt the time-outs of other threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // The service lives on loopback; a proxy from the environment must not stand in between.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  if (abort) {
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watchAbort);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, abort);
    // Without this libcurl never calls the progress function, so `abort` would be ignored.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  }
  if (form) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, form->c_str());
    // libcurl does not copy POSTFIELDS data; `form` stays alive because the caller holds it for
    // the whole `perform` call.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()));
  }
  const CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    a.error = transferFailure(rc, detail[0] ? detail : curl_easy_strerror(rc));
    a.refused = rc == CURLE_COULDNT_CONNECT;
    // A broken transfer may have delivered part of a body; clearing it keeps that part from being
    // parsed as an answer.
    a.body.clear();
  } else {
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.code);
    if (a.code >= 200 && a.code < 300) {
      a.ok = true;
    } else {
      // The service explains its refusals in the body, in words meant for the user; the status
      // code tells them nothing, unless there are no words.
      const std::string why(ascii::trim(a.body));
      a.error =
          why.empty() ? "Program isteği geri çevirdi (HTTP " + std::to_string(a.code) + ")" : why;
    }
  }
  // Reached on every path after a successful init, so the handle is always freed.
  curl_easy_cleanup(c);
  return a;
}

}  // namespace

std::string transferFailure(int code, const std::string& detail) {
  switch (code) {
    case CURLE_COULDNT_CONNECT: return "Programa bağlanılamadı; program kapanmış olabilir";
    case CURLE_OPERATION_TIMEDOUT: return "Program zamanında yanıt vermedi";
    case CURLE_ABORTED_BY_CALLBACK: return "İstek iptal edildi";
    default: return "Programla bağlantı kurulamadı (" + detail + ")";
  }
}

void initClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

httpAnswer httpGet(const std::string& url, std::chrono::milliseconds limit,
                   const std::atomic<bool>* abort) {
  return perform(url, nullptr, limit, abort);
}

httpAnswer httpPost(const std::string& url, const std::string& form,
                    std::chrono::milliseconds limit, const std::atomic<bool>* abort) {
  return perform(url, &form, limit, abort);
}

std::optional<std::string> post(const std::string& base, const std::string& route,
                                const formFields& fields, std::chrono::milliseconds limit) {
  const httpAnswer a = httpPost(base + "/" + route, encodeForm(fields), limit);
  if (a.ok) return std::nullopt;
  return a.error;
}

std::vector<searchRecord> runSearch(const std::string& base, const formFields& fields,
                                    const std::atomic<bool>* abort,
                                    std::chrono::milliseconds limit) {
  const httpAnswer a = httpPost(base + "/search", encodeForm(fields), limit, abort);
  if (!a.ok) {
    searchRecord failed;
    failed.failed = true;
    failed.error = a.error;
    // A failure becomes a single record with `failed` set, so callers can tell it from an answer
    // with no hits.
    return {failed};
  }
  return parseSearchAnswer(a.body);
}

polled pollStatus(const std::string& base, std::chrono::milliseconds limit) {
  const httpAnswer a = httpGet(base + "/status", limit);
  // `refused` can only be true here; a parsed answer always reports false, even when its body
  // could not be read.
  if (!a.ok) return {std::nullopt, a.refused};
  return {parseStatus(a.body), false};
}

std::optional<queueAnswer> pollQueue(const std::string& base, std::chrono::milliseconds limit) {
  const httpAnswer a = httpGet(base + "/queue", limit);
  if (!a.ok) return std::nullopt;
  return parseQueue(a.body);
}

}  // namespace term
