#pragma once
// The product's own names, which the service, the front ends and the tools' folder share.

namespace product {

// The name users see, and the name of the per-user folder the tools are placed in.
inline constexpr const char* appName = "ZELVORINE Music Archive";

// The terminal front end, the desktop window's host on Linux.
inline constexpr const char* windowProgram = "zelvorine-window";

}  // namespace product
