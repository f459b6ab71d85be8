// Files on POSIX: the calls under the portable file code of files.cpp.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files-system.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace plat {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string searchPath(const std::string& name) {
  const std::string list = env("PATH").value_or("");
  std::size_t start = 0;
  // start <= size keeps the entry after a trailing colon, and an empty PATH yields one empty
  // entry: "/usr/bin::/bin" gives "/usr/bin", "" and "/bin", and the empty one is skipped below.
  while (start <= list.size()) {
    std::size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    const std::string dirEntry = list.substr(start, end - start);
    start = end + 1;
    if (!paths::posixIsAbs(dirEntry)) continue;  // relative entries and "" (the working directory)
    const std::string candidate = paths::join(dirEntry, name);
    struct stat st;
    // A match must be a regular file, links followed, with at least one execute bit among owner,
    // group and other.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111))
      return candidate;
  }
  return "";
}

namespace sys {

entry kindOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return entry::missing;
  return S_ISDIR(st.st_mode) ? entry::folder : entry::other;
}

std::string nativePath(const std::string& path) { return path; }

std::string parentToMake(const std::string& path) {
  // Trailing separators of this path are skipped; the root needs no making.
  std::size_t i = path.size();
  while (i > 0 && path[i - 1] == '/') --i;
  // j stops just after the last separator before the final component: "/a/b/" gives i=4, j=3 and
  // parent "/a"; "/a" gives j=1, the root, and "a" gives j=0, both returning empty.
  std::size_t j = i;
  while (j > 0 && path[j - 1] != '/') --j;
  return j > 1 ? path.substr(0, j - 1) : std::string();
}

std::string makeDir(const std::string& path) {
  // The 0755 mode is further narrowed by the process umask.
  return ::mkdir(path.c_str(), 0755) == 0 ? std::string() : reasonText(errno);
}

std::string notAFolder() { return reasonText(ENOTDIR); }

opened createNew(const std::string& path) {
  // O_EXCL makes creation fail on an existing path, and the exists flag set from EEXIST lets a
  // caller retry with another name.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return {fd, false, {}};
  return {-1, errno == EEXIST, reasonText(errno)};
}

}  // namespace sys

result<file> file::create(const std::string& path) {
  // Truncates an existing file; 0666 is narrowed by the umask.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  result<file> r;
  if (fd < 0) {
    r.err = error::of("open " + path + ": " + reasonText(errno));
    return r;
  }
  r.value.handle_ = fd;
  r.value.path_ = path;
  return r;
}

error file::write(const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  // write may store fewer bytes than asked or be interrupted, so the loop advances by what was
  // written and retries on EINTR.
  while (len > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), p, len);
    if (n < 0) {
      if (errno == EINTR) continue;
      return error::of("write " + path_ + ": " + reasonText(errno));
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
  return error::none();
}

error file::sync() {
  if (::fsync(static_cast<int>(handle_)) != 0)
    return error::of("fsync " + path_ + ": " + reasonText(errno));
  return error::none();
}

error file::close() {
  if (handle_ == invalid) return error::none();
  const int rc = ::close(static_cast<int>(handle_));
  // The handle is marked invalid even when close fails, so the destructor and later calls never
  // close the descriptor twice.
  handle_ = invalid;
  if (rc != 0) return error::of("close " + path_ + ": " + reasonText(errno));
  return error::none();
}

error readFile(const std::string& path, const std::function<void(const char*, std::size_t)>& sink) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error::of("open " + path + ": " + reasonText(errno));
  char buf[64 * 1024];
  error err;
  // Each read of up to 64 KiB goes to sink as it arrives; a zero read ends the loop, and a failed
  // one records the error before breaking.
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) err = error::of("read " + path + ": " + reasonText(errno));
    if (n <= 0) break;
    sink(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return err;
}

error renameOver(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0)
    return error::of("rename " + from + " " + to + ": " + reasonText(errno));
  return error::none();
}

error removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return error::of("remove " + path + ": " + reasonText(errno));
  return error::none();
}

error syncDir(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return error::of("open " + path + ": " + reasonText(errno));
  const int rc = ::fsync(fd);
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) return error::of("fsync " + path + ": " + reasonText(err));
  return error::none();
}

error makeExecutable(const std::string& path) {
  struct stat st;
  // Keeps the permission bits and adds execute for owner, group and other, so 0644 becomes 0755; a
  // failed stat or chmod reports errno.
  if (::stat(path.c_str(), &st) != 0 || ::chmod(path.c_str(), (st.st_mode & 07777) | 0111) != 0)
    return error::of("chmod " + path + ": " + reasonText(errno));
  return error::none();
}

}  // namespace plat
