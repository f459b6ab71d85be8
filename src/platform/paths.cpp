/*
 * Lexical path rules for Windows and POSIX, touching no file system. cleanRest does the shared
 * element work: it drops empty and "." elements and resolves "..". The Windows functions first
 * split off a volume name, either a drive or a "\\host\share" prefix, then clean the rest and put
 * the volume back in front. Join puts one separator between its two arguments and cleans; Dir cuts
 * after the last separator and cleans.
 */
#include "platform/paths.h"

#include <vector>

namespace paths {
namespace {

// Lexical cleaning of the part after any volume name: collapses separators, drops ".", resolves
// ".." against earlier elements (a rooted path stays at its root). `isSep` says which bytes
// separate; `sep` is the one written.
template <class IsSep>
std::string cleanRest(std::string_view p, IsSep isSep, char sep) {
  // A leading separator makes the path rooted, so "/../a" cleans to "/a" while "../a" keeps its
  // "..".
  const bool rooted = !p.empty() && isSep(p[0]);
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i < p.size()) {
    while (i < p.size() && isSep(p[i])) ++i;
    std::size_t j = i;
    while (j < p.size() && !isSep(p[j])) ++j;
    std::string_view e = p.substr(i, j - i);
    i = j;
    if (e.empty() || e == ".") continue;
    if (e == "..") {
      // ".." removes an earlier real element but never an earlier "..": "a/../../b" gives [] then
      // [".."] then ["..","b"], which is "../b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(e);
      }
      continue;
    }
    parts.push_back(e);
  }
  std::string out;
  if (rooted) out += sep;
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) out += sep;
    out += parts[k];
  }
  if (out.empty()) return ".";  // not assigned into `out`: GCC 12 warns falsely (-Wrestrict) there
  return out;
}

bool winSep(char c) { return c == '\\' || c == '/'; }
bool posixSep(char c) { return c == '/'; }

bool asciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the leading volume name: "C:" or "\\host\share" (either separator).
std::size_t winVolumeLen(std::string_view p) {
  // A drive needs no separator after it: "C:foo" splits into volume "C:" and rest "foo".
  if (p.size() >= 2 && p[1] == ':' && asciiLetter(p[0])) return 2;
  // For "\\h\s\f" the host scan stops at index 3 and the share scan at index 5, so the volume is
  // "\\h\s". With no share, the whole string is the volume.
  if (p.size() >= 3 && winSep(p[0]) && winSep(p[1]) && !winSep(p[2])) {
    std::size_t i = 2;
    while (i < p.size() && !winSep(p[i])) ++i;  // host
    if (i >= p.size()) return p.size();
    ++i;
    while (i < p.size() && !winSep(p[i])) ++i;  // share
    return i;
  }
  return 0;
}

std::string winVolume(std::string_view p) {
  std::string v(p.substr(0, winVolumeLen(p)));
  for (char& c : v)
    if (c == '/') c = '\\';
  return v;
}

}  // namespace

bool winIsAbs(std::string_view p) {
  if (p.size() >= 3 && p[1] == ':' && winSep(p[2])) return true;
  return p.size() >= 2 && winSep(p[0]) && winSep(p[1]);
}

std::string winClean(std::string_view p) {
  const std::size_t vlen = winVolumeLen(p);
  std::string vol = winVolume(p);
  std::string_view rest = p.substr(vlen);
  if (vlen > 2 && rest.empty()) return vol + '\\';  // a bare share is its own root
  if (vlen > 2 && !rest.empty()) {
    std::string c = cleanRest(rest, winSep, '\\');
    return vol + c;
  }
  // A bare drive such as "C:" becomes "C:.", since it is not rooted.
  if (rest.empty() && vlen == 2) return vol + ".";
  return vol + cleanRest(rest, winSep, '\\');
}

std::string winJoin(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return winClean(b);
  if (b.empty()) return winClean(a);
  std::string s(a);
  s += '\\';
  s += b;
  return winClean(s);
}

std::string winDir(std::string_view p) {
  const std::size_t vlen = winVolumeLen(p);
  std::size_t i = p.size();
  while (i > vlen && !winSep(p[i - 1])) --i;
  std::string d = cleanRest(p.substr(vlen, i - vlen), winSep, '\\');
  // For a path like "\\h\s\f" the part before the last separator is "." here, so the result is the
  // volume alone.
  if (d == "." && vlen > 2) return winVolume(p);
  return winVolume(p) + d;
}

bool posixIsAbs(std::string_view p) { return !p.empty() && p[0] == '/'; }

std::string posixClean(std::string_view p) { return cleanRest(p, posixSep, '/'); }

std::string posixJoin(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return posixClean(b);
  if (b.empty()) return posixClean(a);
  std::string s(a);
  s += '/';
  s += b;
  return posixClean(s);
}

std::string posixDir(std::string_view p) {
  std::size_t i = p.size();
  while (i > 0 && p[i - 1] != '/') --i;
  return posixClean(p.substr(0, i));
}

}  // namespace paths
