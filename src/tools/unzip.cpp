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

// Copies one entry into a freshly created or truncated file, hashing it on the way, and makes
// the copy executable. The digest is empty when anything failed; the failure went to `log`.
std::string unpackEntry(zip_t* za, zip_uint64_t index, const std::string& entryName,
                        const std::string& target,
                        const std::function<void(const std::string&)>& log) {
  std::unique_ptr<zip_file_t, entryCloser> in(zip_fopen_index(za, index, 0));
  if (!in) {
    log("unzip " + entryName + ": " + zip_strerror(za));
    return {};
  }
  auto out = plat::file::create(target);
  if (out.err) {
    log(out.err.text);
    return {};
  }
  plat::sha256 digest;
  static constexpr std::size_t bufSize = 64 * 1024;
  auto buf = std::make_unique<char[]>(bufSize);
  for (;;) {
    // The reader checks the entry's CRC-32 when it reaches the end and fails the read then.
    const zip_int64_t n = zip_fread(in.get(), buf.get(), bufSize);
    if (n < 0) {
      log("unzip " + entryName + ": " + zip_file_strerror(in.get()));
      return {};
    }
    if (n == 0) break;
    digest.update(buf.get(), static_cast<std::size_t>(n));
    if (error e = out.value.write(buf.get(), static_cast<std::size_t>(n))) {
      log(e.text);
      return {};
    }
  }
  out.value.close();  // a failed close is of no consequence to the run
  // Archives carry no POSIX modes we could trust; everything taken out of one is a tool to run.
  if (error e = plat::makeExecutable(target)) {
    log(e.text);
    return {};
  }
  return digest.hex();
}

}  // namespace

std::string lastElement(const std::string& entryName) {
  const std::size_t cut = entryName.find_last_of("/\\");
  return cut == std::string::npos ? entryName : entryName.substr(cut + 1);
}

result<std::vector<stagedFile>> unpackTools(const std::string& zipPath, const std::string& dir,
                                            const std::vector<std::string>& names,
                                            const std::function<void(const std::string&)>& log) {
  result<std::vector<stagedFile>> r;
  int code = 0;
  std::unique_ptr<zip_t, archiveCloser> za(zip_open(zipPath.c_str(), ZIP_RDONLY, &code));
  if (!za) {
    r.err = error::of("unzip " + zipPath + ": " + openError(code));
    return r;
  }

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
        unpackEntry(za.get(), index, entryName, paths::join(dir, last + ".tmp"), log);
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
