// The wording of POSIX failures: errno values and the signals that end a child.
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/errors.h"

namespace plat {

// Common errno values get their Turkish reason with strerror's text appended in parentheses;
// EAGAIN and ENOMEM both read as busy, EACCES and EPERM as denied, EMFILE and ENFILE as too many
// open files. Any other code returns strerror's text alone.
std::string reasonText(int code) {
  const std::string own = std::strerror(code);
  switch (code) {
    case ENOSPC: return reasons::withOwn(reasons::diskFull, own);
    case EDQUOT: return reasons::withOwn(reasons::quotaFull, own);
    case EAGAIN:
    case ENOMEM: return reasons::withOwn(reasons::busy, own);
    case EACCES:
    case EPERM: return reasons::withOwn(reasons::denied, own);
    case ENOENT: return reasons::withOwn(reasons::missing, own);
    case EROFS: return reasons::withOwn(reasons::readOnly, own);
    case EMFILE:
    case ENFILE: return reasons::withOwn(reasons::tooManyOpen, own);
    case ENOTDIR: return reasons::withOwn(reasons::notAFolder, own);
    case ETXTBSY: return reasons::withOwn(reasons::inUse, own);
    default: return own;
  }
}

}  // namespace plat
