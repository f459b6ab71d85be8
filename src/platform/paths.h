#pragma once
// Pure path rules of both platforms. They touch no file system, so they are compiled and tested
// everywhere; the `native` functions pick the rules of the platform the program runs on.
#include <string>
#include <string_view>

namespace paths {

// Windows: a drive path ("C:\", "C:/") or one starting with two separators (network or device).
bool winIsAbs(std::string_view p);
// Lexical clean form: "/" becomes "\", repeated separators collapse, "." and ".." resolve,
// no trailing separator except on a root.
std::string winClean(std::string_view p);
// Joins the non-empty elements with "\" and cleans the result; empty when all are empty.
std::string winJoin(std::string_view a, std::string_view b);
// Everything before the last separator, cleaned; "." when there is none.
std::string winDir(std::string_view p);

bool posixIsAbs(std::string_view p);
std::string posixClean(std::string_view p);
std::string posixJoin(std::string_view a, std::string_view b);
std::string posixDir(std::string_view p);

#ifdef _WIN32
inline bool isAbs(std::string_view p) { return winIsAbs(p); }
inline std::string clean(std::string_view p) { return winClean(p); }
inline std::string join(std::string_view a, std::string_view b) { return winJoin(a, b); }
inline std::string dir(std::string_view p) { return winDir(p); }
inline constexpr std::string_view exeSuffix = ".exe";
inline constexpr char listSeparator = ';';  // between the folders of PATH
#else
inline bool isAbs(std::string_view p) { return posixIsAbs(p); }
inline std::string clean(std::string_view p) { return posixClean(p); }
inline std::string join(std::string_view a, std::string_view b) { return posixJoin(a, b); }
inline std::string dir(std::string_view p) { return posixDir(p); }
inline constexpr std::string_view exeSuffix = "";
inline constexpr char listSeparator = ':';
#endif

}  // namespace paths
