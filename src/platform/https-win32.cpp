// HTTPS GET through WinHTTP, part of every Windows: the system's proxy settings, TLS stack and
// trusted roots, and no library of our own to keep up to date.
#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cwchar>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/https-system.h"
#include "platform/https-text.h"
#include "platform/https.h"
#include "platform/win32-text.h"

namespace plat {
namespace {

using win32::narrow;
using win32::widen;

constexpr int maxRedirects = 10;

std::string httpReason(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST)
    return win32::reason(code, GetModuleHandleW(L"winhttp.dll"));
  return win32::reason(code);
}

struct hinternet {
  HINTERNET h = nullptr;
  hinternet() = default;
  explicit hinternet(HINTERNET v) : h(v) {}
  hinternet(const hinternet&) = delete;
  hinternet& operator=(const hinternet&) = delete;
  hinternet& operator=(HINTERNET v) {
    if (h) WinHttpCloseHandle(h);
    h = v;
    return *this;
  }
  ~hinternet() {
    if (h) WinHttpCloseHandle(h);
  }
};

// The certificate authorities of a PEM file, for tests that run their own HTTPS server.
struct caStore {
  HCERTSTORE store = nullptr;
  ~caStore() {
    if (store) CertCloseStore(store, 0);
  }
};

error loadCaFile(const std::string& path, caStore& out) {
  HANDLE f = CreateFileW(widen(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         0, nullptr);
  if (f == INVALID_HANDLE_VALUE)
    return error::of("open " + path + ": " + win32::reason(GetLastError()));
  std::string pem;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got > 0) pem.append(buf, got);
  CloseHandle(f);
  out.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  if (!out.store) return error::of("certificate store: " + win32::reason(GetLastError()));
  static constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view end = "-----END CERTIFICATE-----";
  int count = 0;
  for (std::size_t at = pem.find(begin); at != std::string::npos; at = pem.find(begin, at)) {
    const std::size_t stop = pem.find(end, at);
    if (stop == std::string::npos) break;
    const std::string block = pem.substr(at, stop + end.size() - at);
    DWORD len = 0;
    if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                             CRYPT_STRING_BASE64HEADER, nullptr, &len, nullptr, nullptr)) {
      std::vector<BYTE> der(len);
      if (CryptStringToBinaryA(block.c_str(), static_cast<DWORD>(block.size()),
                               CRYPT_STRING_BASE64HEADER, der.data(), &len, nullptr, nullptr) &&
          CertAddEncodedCertificateToStore(out.store, X509_ASN_ENCODING, der.data(), len,
                                           CERT_STORE_ADD_ALWAYS, nullptr))
        ++count;
    }
    at = stop;
  }
  if (count == 0) return error::of("no certificate in " + path);
  return error::none();
}

// With a test CA the system's check of the root is relaxed; this puts it back: the server's
// chain must end in one of the given authorities and have no other fault.
error checkAgainst(HINTERNET request, const caStore& cas) {
  PCCERT_CONTEXT cert = nullptr;
  DWORD size = sizeof cert;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &cert, &size) || !cert)
    return error::of("no server certificate");
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  const BOOL built =
      CertGetCertificateChain(nullptr, cert, nullptr, cas.store, &para, 0, nullptr, &chain);
  CertFreeCertificateContext(cert);
  if (!built || !chain) return error::of("certificate chain: " + win32::reason(GetLastError()));
  bool trusted = false;
  const DWORD faults = chain->TrustStatus.dwErrorStatus & ~CERT_TRUST_IS_UNTRUSTED_ROOT &
                       ~CERT_TRUST_REVOCATION_STATUS_UNKNOWN & ~CERT_TRUST_IS_OFFLINE_REVOCATION;
  if (faults == 0 && chain->cChain > 0 && chain->rgpChain[0]->cElement > 0) {
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
    trusted = CertFindCertificateInStore(cas.store, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, root,
                                         nullptr) != nullptr;
  }
  CertFreeCertificateChain(chain);
  if (!trusted) return error::of("certificate signed by unknown authority");
  return error::none();
}

std::wstring header(HINTERNET request, DWORD which) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                      WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, which, WINHTTP_HEADER_NAME_BY_INDEX, value.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return {};
  value.resize(size / sizeof(wchar_t));
  return value;
}

// Resolves a Location value against the address it came from (absolute, host-relative or
// path-relative).
std::wstring resolve(const URL_COMPONENTS& parts, const std::wstring& loc) {
  if (loc.find(L"://") != std::wstring::npos) return loc;
  const std::wstring origin = std::wstring(parts.lpszScheme, parts.dwSchemeLength) + L"://" +
                              std::wstring(parts.lpszHostName, parts.dwHostNameLength) + L":" +
                              std::to_wstring(parts.nPort);
  if (loc.rfind(L"//", 0) == 0)
    return std::wstring(parts.lpszScheme, parts.dwSchemeLength) + L":" + loc;
  if (!loc.empty() && loc[0] == L'/') return origin + loc;
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path = path.substr(0, path.rfind(L'/') + 1);
  return origin + path + loc;
}

// Ends a blocked WinHTTP call when the user stops: WinHTTP has no way to ask "stopped?" while a
// read waits for data, but closing the request from another thread makes that read fail at once.
class stopWatch {
 public:
  stopWatch(const httpsOptions& options, hinternet& request) : request_(request) {
    if (!options.stopped) return;
    thread_ = std::thread([this, &options, h = request.h] {
      std::unique_lock lock(mu_);
      while (!done_) {
        if (options.stopped()) {
          stopped_ = true;
          WinHttpCloseHandle(h);
          return;
        }
        cv_.wait_for(lock, std::chrono::milliseconds(200));
      }
    });
  }
  ~stopWatch() { finish(); }
  stopWatch(const stopWatch&) = delete;
  stopWatch& operator=(const stopWatch&) = delete;

  // Ends the watch; true when a stop closed the request, which is then not closed again.
  bool finish() {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mu_);
        done_ = true;
      }
      cv_.notify_all();
      thread_.join();
      if (stopped_) request_.h = nullptr;
    }
    return stopped_;
  }
  bool stopped() {
    std::lock_guard lock(mu_);
    return stopped_;
  }

 private:
  hinternet& request_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  bool stopped_ = false;
  std::thread thread_;
};

// Fails a transfer that has all but stopped moving: fewer than `stallBytes` a second over a whole
// window of `stallSeconds`. The receive time-out covers a line that is silent altogether.
class stallRule {
 public:
  explicit stallRule(const httpsOptions& o) : options_(o) {}
  bool stalled(std::uint64_t received) {
    const auto now = std::chrono::steady_clock::now();
    if (now - since_ < std::chrono::seconds(options_.stallSeconds)) return false;
    const bool slow = received - atStart_ < static_cast<std::uint64_t>(options_.stallBytes) *
                                                static_cast<std::uint64_t>(options_.stallSeconds);
    since_ = now;
    atStart_ = received;
    return slow;
  }

 private:
  const httpsOptions& options_;
  std::chrono::steady_clock::time_point since_ = std::chrono::steady_clock::now();
  std::uint64_t atStart_ = 0;
};

}  // namespace

namespace sys {

// One GET with the redirects followed by hand. With a sink the body goes there; without one, the
// first answer must be a redirect, and its target is the result.
error httpsPerform(const std::string& url, httpsSink* sink, const httpsOptions& options,
                   std::string* location) {
  const std::string what = httpsText::request(url);
  caStore cas;
  if (!options.caFile.empty()) {
    if (error e = loadCaFile(options.caFile, cas)) return error::of(what + e.text);
  }
  // No user agent: the request carries no header of our own. The automatic proxy takes the
  // user's own settings and proxy auto-configuration, as a browser does, so that a company proxy
  // works; a system that does not know it gets the machine-wide settings.
  hinternet session(WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                WINHTTP_NO_PROXY_BYPASS, 0));
  if (!session.h)
    session = WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (!session.h) return error::of(what + httpReason(GetLastError()));
  // No overall limit on the transfer; a silent line is given up after the stall time.
  const int silent = options.stallSeconds * 1000;
  WinHttpSetTimeouts(session.h, 0, 60000, silent, silent);

  std::wstring current = widen(url);
  for (int hop = 0;; ++hop) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwSchemeLength = parts.dwHostNameLength = parts.dwUrlPathLength =
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (!WinHttpCrackUrl(current.c_str(), 0, 0, &parts))
      return error::of(what + httpReason(GetLastError()));
    if (parts.nScheme != INTERNET_SCHEME_HTTPS)
      return error::of(what + std::string(httpsText::notHttps));
    const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
    const std::wstring object = std::wstring(parts.lpszUrlPath, parts.dwUrlPathLength) +
                                std::wstring(parts.lpszExtraInfo, parts.dwExtraInfoLength);

    hinternet connection(WinHttpConnect(session.h, host.c_str(), parts.nPort, 0));
    if (!connection.h) return error::of(what + httpReason(GetLastError()));
    hinternet request(
        WinHttpOpenRequest(connection.h, L"GET", object.empty() ? L"/" : object.c_str(), nullptr,
                           WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
    if (!request.h) return error::of(what + httpReason(GetLastError()));
    stopWatch watch(options, request);
    const auto fail = [&](const std::string& text) {
      if (watch.finish()) return error::of(std::string(httpsText::stoppedText));
      return error::of(what + text);
    };
    // Redirects are followed here, not by WinHTTP, so each hop gets the same checks and the
    // count is ours.
    DWORD noRedirects = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request.h, WINHTTP_OPTION_DISABLE_FEATURE, &noRedirects, sizeof noRedirects);
    if (cas.store) {
      DWORD relax = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
      WinHttpSetOption(request.h, WINHTTP_OPTION_SECURITY_FLAGS, &relax, sizeof relax);
    }
    if (!WinHttpSendRequest(request.h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            0, 0) ||
        !WinHttpReceiveResponse(request.h, nullptr)) {
      const DWORD fault = GetLastError();
      return fail(fault == ERROR_WINHTTP_TIMEOUT ? httpsText::stalled(options.stallSeconds)
                                                 : httpReason(fault));
    }
    if (cas.store) {
      if (error e = checkAgainst(request.h, cas)) return fail(e.text);
    }

    DWORD status = 0;
    DWORD size = sizeof status;
    if (!WinHttpQueryHeaders(request.h, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return fail(httpReason(GetLastError()));

    const bool redirect =
        status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
    const std::wstring target = redirect ? header(request.h, WINHTTP_QUERY_LOCATION) : L"";
    if (!sink) {
      if (watch.finish()) return fail("");
      if (target.empty()) return error::of(what + httpsText::notRedirect(static_cast<int>(status)));
      *location = narrow(resolve(parts, target));
      return error::none();
    }
    if (!target.empty()) {
      if (hop >= maxRedirects) return fail(std::string(httpsText::tooManyRedirects));
      current = resolve(parts, target);
      if (watch.finish()) return fail("");
      continue;
    }

    // A connection that ends before the announced length is a broken transfer, however WinHTTP
    // reports it (an error, or a plain end of data).
    const std::wstring length = header(request.h, WINHTTP_QUERY_CONTENT_LENGTH);
    const bool sized = !length.empty();
    const std::uint64_t announced = sized ? std::wcstoull(length.c_str(), nullptr, 10) : 0;
    if (!sink->status(static_cast<int>(status),
                      sized ? static_cast<std::int64_t>(announced) : std::int64_t{-1}))
      return error::none();
    std::uint64_t received = 0;
    stallRule stall(options);
    std::vector<char> buf(65536);
    for (;;) {
      DWORD got = 0;
      const bool read =
          WinHttpReadData(request.h, buf.data(), static_cast<DWORD>(buf.size()), &got);
      const DWORD fault = read ? 0 : GetLastError();
      if (watch.stopped()) return fail("");
      if (!read && fault == ERROR_WINHTTP_TIMEOUT)
        return fail(httpsText::stalled(options.stallSeconds));
      if (!read || got == 0) {
        if (sized && received < announced) return fail(httpsText::brokenOff(received, announced));
        if (!read) return fail(httpReason(fault));
        return error::none();
      }
      received += got;
      if (!sink->data(buf.data(), got)) return error::none();
      if (stall.stalled(received)) return fail(httpsText::stalled(options.stallSeconds));
    }
  }
}

}  // namespace sys
}  // namespace plat
