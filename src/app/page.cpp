/*
 * Produces the browser page for the running system by copying the embedded page and, outside
 * Windows, swapping three fixed Windows texts for Linux ones. The texts inserted are HTML-escaped
 * first, so a home folder holding quotes or angle brackets cannot break the attribute or markup it
 * lands in.
 */
#include "app/page.h"

#include <vector>

namespace {

// Replaces the five characters that are special in HTML text and in quoted attributes. Other bytes
// pass through unchanged, including any non-ASCII UTF-8.
std::string escapeHtml(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

std::string browserPageFor(std::string_view page, bool windows, const std::string& home,
                           const std::string& toolsFolder) {
  std::string out(page);
  if (windows) return out;
  // With HOME unset or empty, a fixed example folder stands in. With HOME "/home/ada", the folder
  // example becomes "/home/ada/Müzik".
  const std::string folder = (home.empty() ? std::string("/home/kullanıcı") : home) + "/Müzik";
  std::string where = "Program dosyasıyla aynı klasöre";
  if (!toolsFolder.empty()) where += " ya da " + toolsFolder + " klasörüne";
  where +=
      " koyun veya PATH'e ekleyin; FFmpeg'i sistemin paketleriyle de kurabilirsiniz (sudo apt "
      "install ffmpeg).";
  const std::vector<std::pair<std::string_view, std::string>> swaps = {
      {"ses arşivleme • Windows x64", "ses arşivleme • Linux"},
      {"placeholder=\"D:\\Muzik\"", "placeholder=\"" + escapeHtml(folder) + "\""},
      {"EXE ile aynı klasöre koyun veya PATH'e ekleyin.", escapeHtml(where)},
  };
  // Only the first occurrence of each text is replaced. A text missing from the page is skipped
  // silently, leaving that part in its Windows wording.
  for (const auto& [from, to] : swaps) {
    const std::size_t at = out.find(from);
    if (at != std::string::npos) out.replace(at, from.size(), to);
  }
  return out;
}
