// Files on Windows: the calls under the portable file code of files.cpp, in UTF-16 at the API.
#include <windows.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "base/scope.h"
#include "platform/environment.h"
#include "platform/errors.h"
#include "platform/files-system.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/win32-text.h"

namespace plat {
namespace {

using win32::narrow;
using win32::reason;
using win32::widen;

// Attributes of the entry at `path`, following links (GetFileAttributesW alone would describe
// the link itself). INVALID_FILE_ATTRIBUTES when there is no entry or it cannot be reached.
DWORD attributes(const std::string& path) {
  const std::wstring w = widen(path);
  DWORD a = GetFileAttributesW(w.c_str());
  if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_REPARSE_POINT)) return a;
  HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return INVALID_FILE_ATTRIBUTES;  // a dangling link
  BY_HANDLE_FILE_INFORMATION info;
  const BOOL ok = GetFileInformationByHandle(h, &info);
  CloseHandle(h);
  return ok ? info.dwFileAttributes : INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> splitList(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    // Windows tolerates quoted PATH entries ("C:\Program Files\x"); the quotes are not part of
    // the folder's name.
    item.erase(std::remove(item.begin(), item.end(), '"'), item.end());
    out.push_back(std::move(item));
    start = end + 1;
  }
  return out;
}

}  // namespace

bool exists(const std::string& path) { return attributes(path) != INVALID_FILE_ATTRIBUTES; }

std::string searchPath(const std::string& name) {
  std::vector<std::string> exts;
  for (std::string e : splitList(env("PATHEXT").value_or(""))) {
    if (!e.empty()) exts.push_back(ascii::lower(e));
  }
  if (exts.empty()) exts = {".com", ".exe", ".bat", ".cmd"};
  // A name that already carries one of the extensions ("powershell.exe") is tried as it is
  // first, as the system's own search does; a bare tool name only ever with an extension.
  std::vector<std::string> candidates;
  const std::string lname = ascii::lower(name);
  for (const std::string& e : exts) {
    if (lname.size() > e.size() && lname.compare(lname.size() - e.size(), e.size(), e) == 0) {
      candidates.push_back(name);
      break;
    }
  }
  for (const std::string& e : exts) candidates.push_back(name + e);

  for (const std::string& dirEntry : splitList(env("PATH").value_or(""))) {
    // Relative entries and "" would search relative to the working directory.
    if (!paths::winIsAbs(dirEntry)) continue;
    for (const std::string& c : candidates) {
      const std::string candidate = paths::winJoin(dirEntry, c);
      const DWORD a = attributes(candidate);
      if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
    }
  }
  return "";
}

namespace {
// Sharing delete as well, so that a rename over or a removal by someone else is not refused
// while we write. The handle is not inheritable, so no child holds the file open.
HANDLE openForWrite(const std::string& path, DWORD disposition) {
  return CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, disposition,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}
}  // namespace

result<file> file::create(const std::string& path) {
  result<file> r;
  HANDLE h = openForWrite(path, CREATE_ALWAYS);
  if (h == INVALID_HANDLE_VALUE) {
    r.err = error::of("open " + path + ": " + reason(GetLastError()));
    return r;
  }
  r.value.handle_ = reinterpret_cast<std::intptr_t>(h);
  r.value.path_ = path;
  return r;
}

namespace sys {

entry kindOf(const std::string& path) {
  const DWORD a = attributes(path);
  if (a == INVALID_FILE_ATTRIBUTES) return entry::missing;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? entry::folder : entry::other;
}

std::string nativePath(const std::string& path) { return paths::winClean(path); }

std::string parentToMake(const std::string& path) {
  const std::string parent = paths::winDir(path);
  return parent != path && parent != "." ? parent : std::string();
}

std::string makeDir(const std::string& path) {
  return CreateDirectoryW(widen(path).c_str(), nullptr) ? std::string() : reason(GetLastError());
}

// Like ENOTDIR elsewhere: a file stands where a folder must be.
std::string notAFolder() { return reason(ERROR_DIRECTORY); }

opened createNew(const std::string& path) {
  HANDLE h = openForWrite(path, CREATE_NEW);
  if (h != INVALID_HANDLE_VALUE) return {reinterpret_cast<std::intptr_t>(h), false, {}};
  const DWORD err = GetLastError();
  return {-1, err == ERROR_FILE_EXISTS || err == ERROR_ALREADY_EXISTS, reason(err)};
}

}  // namespace sys

error file::write(const void* data, std::size_t len) {
  const char* p = static_cast<const char*>(data);
  while (len > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(len, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), p, chunk, &done, nullptr))
      return error::of("write " + path_ + ": " + reason(GetLastError()));
    p += done;
    len -= done;
  }
  return error::none();
}

error file::sync() {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(handle_)))
    return error::of("flush " + path_ + ": " + reason(GetLastError()));
  return error::none();
}

error file::close() {
  if (handle_ == invalid) return error::none();
  const BOOL ok = CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = invalid;
  if (!ok) return error::of("close " + path_ + ": " + reason(GetLastError()));
  return error::none();
}

error readFile(const std::string& path, const std::function<void(const char*, std::size_t)>& sink) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a folder cannot be opened, so it fails here as on POSIX.
  HANDLE h = CreateFileW(widen(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) return error::of("open " + path + ": " + reason(GetLastError()));
  const scopeExit closer([h] { CloseHandle(h); });
  static constexpr DWORD bufSize = 64 * 1024;
  auto buf = std::make_unique<char[]>(bufSize);
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(h, buf.get(), bufSize, &got, nullptr))
      return error::of("read " + path + ": " + reason(GetLastError()));
    if (got == 0) return error::none();
    sink(buf.get(), got);
  }
}

error renameOver(const std::string& from, const std::string& to) {
  // A folder moves only to a free name, and MoveFileEx takes no "replace" flag for one.
  const DWORD a = attributes(from);
  const bool folder = a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
  if (!MoveFileExW(widen(from).c_str(), widen(to).c_str(),
                   folder ? 0 : MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return error::of("rename " + from + " " + to + ": " + reason(GetLastError()));
  return error::none();
}

error removeFile(const std::string& path) {
  if (!DeleteFileW(widen(path).c_str()))
    return error::of("remove " + path + ": " + reason(GetLastError()));
  return error::none();
}

// NTFS makes a rename durable by itself (MOVEFILE_WRITE_THROUGH waits for it).
error syncDir(const std::string&) { return error::none(); }

error makeExecutable(const std::string& path) {
  // Windows has no execute bit: being an .exe is what makes a file runnable.
  if (!exists(path)) return error::of("chmod " + path + ": " + reason(ERROR_FILE_NOT_FOUND));
  return error::none();
}

}  // namespace plat
