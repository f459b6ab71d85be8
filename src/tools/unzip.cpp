#include "tools/unzip.h"

#include <zip.h>

#include <algorithm>
#include <memory>

#include "platform/paths.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace {

struct archiveCloser {
  // Opened read-only, so there is nothing to write back.
  void operator()(zip_t* za) const { zip_discard(za); }
};
struct entryCloser {
  void operator()(zip_file_t* f) const { zip_fclose(f); }
};

std::string openError(int code) {
  zip_error_t ze;
  zip_error_init_with_code(&ze, code);
  std::string text = zip_error_strerror(&ze);
  zip_error_fini(&ze);
  return text;
}

// Copies one open entry into `target`, hashing it on the way; the file is written through to the
// disk and closed before it counts as copied. The digest is empty when anything failed; the
// failure went to `log` and the partial file was removed.
std::string copyEntry(zip_t* za, zip_uint64_t index, const std::string& entryName,
                      const std::string& target, fileOps& files,
                      const std::function<void(const std::string&)>& log) {
  std::unique_ptr<zip_file_t, entryCloser> in(zip_fopen_index(za, index, 0));
  if (!in) {
    log("unzip " + entryName + ": " + zip_strerror(za));
    return {};
  }
  auto out = files.create(target);
  if (out.err) {
    log(out.err.text);
    return {};
  }
  plat::sha256 digest;
  static constexpr std::size_t bufSize = 64 * 1024;
  auto buf = std::make_unique<char[]>(bufSize);
  error e;
  for (;;) {
    // The reader checks the entry's CRC-32 when it reaches the end and fails the read then.
    const zip_int64_t n = zip_fread(in.get(), buf.get(), bufSize);
    if (n < 0) {
      e = error::of("unzip " + entryName + ": " + zip_file_strerror(in.get()));
      break;
    }
    if (n == 0) break;
    digest.update(buf.get(), static_cast<std::size_t>(n));
    if ((e = files.write(out.value, buf.get(), static_cast<std::size_t>(n)))) break;
  }
  if (!e) e = files.sync(out.value);
  if (error closed = files.close(out.value); !e) e = closed;
  if (e) {
    log(e.text);
    plat::removeFile(target);
    return {};
  }
  return digest.hex();
}

// Copies one entry and makes the copy executable: archives carry no POSIX modes we could trust
// for a tool, and everything taken out by name is a tool to run.
std::string unpackEntry(zip_t* za, zip_uint64_t index, const std::string& entryName,
                        const std::string& target, fileOps& files,
                        const std::function<void(const std::string&)>& log) {
  std::string digest = copyEntry(za, index, entryName, target, files, log);
  if (digest.empty()) return {};
  if (error e = files.makeExecutable(target)) {
    log(e.text);
    plat::removeFile(target);
    return {};
  }
  return digest;
}

result<std::unique_ptr<zip_t, archiveCloser>> openArchive(const std::string& zipPath) {
  result<std::unique_ptr<zip_t, archiveCloser>> r;
  int code = 0;
  r.value.reset(zip_open(zipPath.c_str(), ZIP_RDONLY, &code));
  if (!r.value) r.err = error::of("unzip " + zipPath + ": " + openError(code));
  return r;
}

// Whether an entry's name stays inside the folder it is unpacked into, on every system: plain
// relative elements joined by "/", none of them empty, ".", ".." or holding a character that
// Windows reads as a separator or a drive.
bool safeEntryName(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::size_t start = 0;
  const std::size_t end = name.back() == '/' ? name.size() - 1 : name.size();
  while (start <= end) {
    std::size_t cut = name.find('/', start);
    if (cut == std::string::npos || cut > end) cut = end;
    const std::string_view part(name.data() + start, cut - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (char c : part)
      if (c == '\\' || c == ':' || static_cast<unsigned char>(c) < 0x20) return false;
    start = cut + 1;
  }
  return true;
}

}  // namespace

std::string lastElement(const std::string& entryName) {
  const std::size_t cut = entryName.find_last_of("/\\");
  return cut == std::string::npos ? entryName : entryName.substr(cut + 1);
}

result<std::vector<stagedFile>> unpackTools(const std::string& zipPath, const std::string& dir,
                                            const std::vector<std::string>& names,
                                            const std::function<void(const std::string&)>& log,
                                            fileOps& files) {
  result<std::vector<stagedFile>> r;
  auto opened = openArchive(zipPath);
  if (opened.err) {
    r.err = opened.err;
    return r;
  }
  auto& za = opened.value;

  std::vector<stagedFile>& staged = r.value;
  const zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    // Raw bytes of the name: the match is byte for byte, without any code-page guessing.
    const char* raw = zip_get_name(za.get(), index, ZIP_FL_ENC_RAW);
    if (!raw) continue;
    const std::string entryName = raw;
    const std::string last = lastElement(entryName);
    if (std::find(names.begin(), names.end(), last) == names.end()) continue;
    std::string digest =
        unpackEntry(za.get(), index, entryName, paths::join(dir, last + ".tmp"), files, log);
    // A later entry of the same name has rewritten the file: only its outcome counts.
    const auto same = std::find_if(staged.begin(), staged.end(),
                                   [&last](const stagedFile& f) { return f.name == last; });
    if (digest.empty()) {
      if (same != staged.end()) staged.erase(same);
    } else if (same != staged.end()) {
      same->sha256 = std::move(digest);
    } else {
      staged.push_back({last, std::move(digest)});
    }
  }
  return r;
}

error unpackAll(const std::string& zipPath, const std::string& dir, const std::string& program,
                fileOps& files) {
  auto opened = openArchive(zipPath);
  if (opened.err) return opened.err;
  zip_t* za = opened.value.get();
  const zip_int64_t count = zip_get_num_entries(za, 0);
  // Every name is checked before anything is written, so a hostile archive writes nothing.
  std::vector<std::string> names;
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* raw = zip_get_name(za, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (!raw || !safeEntryName(raw))
      return error::of("unzip " + zipPath + ": unsafe entry name " + (raw ? raw : "(none)"));
    names.emplace_back(raw);
  }
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const std::string& name = names[static_cast<std::size_t>(i)];
    const std::string target = paths::join(dir, name);
    if (name.back() == '/') {
      if (error e = files.makeDirs(target)) return e;
      continue;
    }
    if (error e = files.makeDirs(paths::dir(target))) return e;
    error failure;
    const std::string digest =
        copyEntry(za, index, name, target, files,
                  [&failure](const std::string& text) { failure = error::of(text); });
    if (digest.empty()) return failure;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(za, index, 0, &system, &attributes);
    const bool markedExecutable = system == ZIP_OPSYS_UNIX && ((attributes >> 16) & 0111) != 0;
    if (markedExecutable || name == program) {
      if (error e = files.makeExecutable(target)) return e;
    }
  }
  return error::none();
}
