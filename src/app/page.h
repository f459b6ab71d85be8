#pragma once
// The browser page as this system serves it.
#include <string>
#include <string_view>

// The page carries the Windows wording. On another system the texts that name the system, the
// folder example and where the tools go are replaced by that system's: `home` is the user's
// home folder and `toolsFolder` the per-user tools folder (either may be empty when unknown).
// Every text the replacement inserts is escaped for HTML.
std::string browserPageFor(std::string_view page, bool windows, const std::string& home,
                           const std::string& toolsFolder);
