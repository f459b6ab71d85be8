// The wording of Win32 failures.
#include <windows.h>

#include <string>

#include "platform/errors.h"
#include "platform/win32-text.h"

namespace plat {

std::string reasonText(int code) { return win32::reason(static_cast<DWORD>(code)); }

}  // namespace plat
