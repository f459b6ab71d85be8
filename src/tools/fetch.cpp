#include "tools/fetch.h"

#include "base/ascii.h"
#include "platform/digest.h"
#include "platform/files.h"
#include "platform/https.h"

namespace {

// Streams the answer's body into the temporary file, hashing it on the way. The file is made
// only once the answer turned out to be a 200, so a refused request leaves nothing behind.
struct fileSink : plat::httpsSink {
  std::string tmp;
  int code = 0;
  plat::file out;
  error createErr;
  error writeErr;
  plat::sha256 digest;

  bool status(int c) override {
    code = c;
    if (code != 200) return false;
    auto created = plat::file::create(tmp);
    if (created.err) {
      createErr = created.err;
      return false;
    }
    out = std::move(created.value);
    return true;
  }

  bool data(const char* bytes, std::size_t len) override {
    digest.update(bytes, len);
    writeErr = out.write(bytes, len);
    return !writeErr;
  }
};

}  // namespace

error fetch(const endpoint& ep, const std::string& dest, bool executable,
            const std::string& caFile) {
  fileSink sink;
  sink.tmp = dest + ".tmp";
  const error got = plat::httpsGet(ep.url, sink, caFile);
  // The close error is ignored: a short write has already been reported by write itself.
  sink.out.close();

  // A transfer broken off mid-body leaves its partial temporary file; the next run truncates it.
  if (got) return got;
  if (sink.code != 200) return error::of("HTTP " + std::to_string(sink.code));
  if (sink.createErr) return sink.createErr;
  if (sink.writeErr) return sink.writeErr;

  const std::string actual = sink.digest.hex();
  if (actual != ascii::lower(ep.sha256)) {
    plat::removeFile(sink.tmp);
    return error::of("SHA-256 of " + ep.url + " is " + actual + ", expected " +
                     ascii::lower(ep.sha256) + "; the download was discarded");
  }
  if (executable) {
    if (error e = plat::makeExecutable(sink.tmp)) return e;
  }
  return plat::renameOver(sink.tmp, dest);
}
