/*
 * Parses release tags, "sha256sum" lists and RFC 3339 times that come from the network or from the
 * record. validTag and compareTags both rest on tagNumbers. tagOfLatest and tagOfDownload cut a
 * tag out of an address and then require validTag. rfc3339 and parseRfc3339 convert through a day
 * count (daysFromCivil and its inverse), so a time written and read back gives the same second. No
 * state is shared between calls.
 */
#include "tools/release.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "base/ascii.h"

namespace {

// True only for exactly n ASCII digits; passing s.size() as n just asks "all digits", and an empty
// view then passes.
bool digits(std::string_view s, std::size_t n) {
  if (s.size() != n) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The numbers of a tag, or nothing when it is not one.
std::optional<std::vector<long>> tagNumbers(std::string_view tag) {
  // Splits on every dot and keeps empty pieces, so "2026..01" or a trailing dot yields a piece
  // that fails the width checks below.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = tag.find('.', start);
    parts.push_back(tag.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3 && parts.size() != 4) return std::nullopt;
  if (!digits(parts[0], 4) || !digits(parts[1], 2) || !digits(parts[2], 2)) return std::nullopt;
  // The optional fourth number is 1 to 9999 with no leading zero, so "2026.12.01.0" and
  // "2026.12.01.01" are refused and each number has a single spelling.
  if (parts.size() == 4 && (parts[3].empty() || parts[3].size() > 4 || parts[3][0] == '0' ||
                            !digits(parts[3], parts[3].size())))
    return std::nullopt;
  std::vector<long> out;
  // stol cannot throw here: every piece is 1 to 4 digits.
  for (std::string_view p : parts) out.push_back(std::stol(std::string(p)));
  // Month and day are checked by range only, 1–12 and 1–31.
  if (out[1] < 1 || out[1] > 12 || out[2] < 1 || out[2] > 31) return std::nullopt;
  return out;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March so the leap day falls last. Trace for 1970-01-01: y=1969, era=4,
  // yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

bool validTag(std::string_view tag) { return tagNumbers(tag).has_value(); }

int compareTags(std::string_view a, std::string_view b) {
  // A tag that does not parse becomes all zeros, so it sorts before every valid tag.
  auto x = tagNumbers(a).value_or(std::vector<long>{});
  auto y = tagNumbers(b).value_or(std::vector<long>{});
  // A missing fourth number counts as 0, so "2026.12.01" sorts before "2026.12.01.1".
  x.resize(4, 0);
  y.resize(4, 0);
  for (std::size_t i = 0; i < 4; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return 0;
}

std::optional<std::string> tagOfLatest(std::string_view location) {
  static constexpr std::string_view marker = "/releases/tag/";
  // Takes the last marker. Everything after it must be the tag, so a trailing slash or query makes
  // the result nullopt.
  const std::size_t at = location.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view tag = location.substr(at + marker.size());
  if (!validTag(tag)) return std::nullopt;
  return std::string(tag);
}

std::optional<std::string> tagOfDownload(std::string_view url) {
  static constexpr std::string_view marker = "/releases/download/";
  const std::size_t at = url.rfind(marker);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view rest = url.substr(at + marker.size());
  const std::string_view tag = rest.substr(0, rest.find('/'));
  // Equal sizes mean no slash follows the tag, so the address has no file part.
  if (tag.size() == rest.size() || !validTag(tag)) return std::nullopt;
  return std::string(tag);
}

std::optional<std::string> listedDigest(std::string_view list, std::string_view name) {
  std::optional<std::string> found;
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = list.find('\n', start);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(start, end - start);
    start = end + 1;
    // Tolerates CRLF line ends.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // A line needs 64 digest characters, a space, then a space or '*', with the name from offset
    // 66. Other lines are skipped.
    if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) continue;
    if (line.substr(66) != name) continue;
    const std::string digest = ascii::lower(std::string(line.substr(0, 64)));
    // A bad digest on the requested name refuses the whole lookup instead of falling through to
    // another line.
    for (char c : digest)
      if (!isHexDigit(c)) return std::nullopt;
    // A name listed twice is a list that cannot be read one way only.
    if (found) return std::nullopt;
    found = digest;
  }
  return found;
}

std::string rfc3339(std::chrono::system_clock::time_point t) {
  const std::int64_t secs =
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // Division truncates toward zero. For -1 s, days=0 and rest=-1 become days=-1 and rest=86399,
  // which is 1969-12-31T23:59:59Z.
  std::int64_t days = secs / 86400;
  std::int64_t rest = secs % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  // The inverse of daysFromCivil.
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
  char buf[64];  // room for any year, so the text is never cut
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y), m,
                d, static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return buf;
}

std::optional<std::chrono::system_clock::time_point> parseRfc3339(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z')
    return std::nullopt;
  const std::array<std::pair<std::size_t, std::size_t>, 6> fields{
      {{0, 4}, {5, 2}, {8, 2}, {11, 2}, {14, 2}, {17, 2}}};
  std::array<long, 6> v{};
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string_view f = text.substr(fields[i].first, fields[i].second);
    if (!digits(f, f.size())) return std::nullopt;
    v[i] = std::stol(std::string(f));
  }
  // Second 60 is accepted and simply adds up into the next minute's first second.
  if (v[1] < 1 || v[1] > 12 || v[2] < 1 || v[2] > 31 || v[3] > 23 || v[4] > 59 || v[5] > 60)
    return std::nullopt;
  const std::int64_t days =
      daysFromCivil(v[0], static_cast<unsigned>(v[1]), static_cast<unsigned>(v[2]));
  return std::chrono::system_clock::time_point(
      std::chrono::seconds(days * 86400 + v[3] * 3600 + v[4] * 60 + v[5]));
}
