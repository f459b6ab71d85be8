#pragma once
// The wording of the HTTPS failures that both clients (libcurl, WinHTTP) report alike, so that a
// log reads the same on every platform. Other failures keep their layer's own reason.
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::httpsText {

// Every failure starts with the request it belongs to.
inline std::string request(const std::string& url) { return "GET " + url + ": "; }

inline constexpr std::string_view tooManyRedirects = "stopped after 10 redirects";
inline constexpr std::string_view notHttps = "unsupported protocol scheme";
inline constexpr std::string_view stoppedText = "Durduruldu";

// The server ended the connection before the length it announced.
inline std::string brokenOff(std::uint64_t got, std::uint64_t announced) {
  return "connection closed after " + std::to_string(got) + " of " + std::to_string(announced) +
         " bytes";
}

// A transfer that has all but stopped moving: what the user reads in the log.
inline std::string stalled(int seconds) {
  return "bağlantı " + std::to_string(seconds) +
         " saniyedir neredeyse hiç veri taşımıyor; indirme yarıda bırakıldı";
}

inline std::string notRedirect(int code) {
  return "expected a redirect, got HTTP " + std::to_string(code);
}

}  // namespace plat::httpsText
