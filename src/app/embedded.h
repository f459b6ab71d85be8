#pragma once
// Texts carried inside the program, generated at build time from assets/.
#include <string_view>

namespace embedded {
extern const std::string_view windowScript;  // the desktop window script
extern const std::string_view browserPage;   // the browser page
}  // namespace embedded
