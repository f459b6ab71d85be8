#include "tools/fetch.h"

#include <cstdint>

#include "base/ascii.h"
#include "platform/digest.h"
#include "platform/paths.h"

namespace {

// Transfers smaller than this end before anyone would wonder whether they move.
constexpr std::int64_t progressFrom = 4'000'000;

std::string megabytes(std::int64_t bytes) { return std::to_string((bytes + 500'000) / 1'000'000); }

// Streams the answer's body into the temporary file, hashing it on the way. The file is made
// only once the answer turned out to be a 200, so a refused request leaves nothing behind.
struct fileSink : plat::httpsSink {
  const fetchOptions& options;
  std::string tmp;
  int code = 0;
  std::int64_t length = -1;
  std::int64_t received = 0;
  int reportedTenths = 0;
  plat::file out;
  error fileErr;
  plat::sha256 digest;

  fileSink(const fetchOptions& o, std::string t) : options(o), tmp(std::move(t)) {}

  bool status(int c, std::int64_t len) override {
    code = c;
    length = len;
    if (code != 200) return false;
    auto created = options.files->create(tmp);
    if (created.err) {
      fileErr = created.err;
      return false;
    }
    out = std::move(created.value);
    return true;
  }

  bool data(const char* bytes, std::size_t len) override {
    digest.update(bytes, len);
    fileErr = options.files->write(out, bytes, len);
    received += static_cast<std::int64_t>(len);
    report();
    return !fileErr;
  }

  void report() {
    if (!options.progress || length < progressFrom) return;
    const int tenths = static_cast<int>(received * 10 / length);
    if (tenths <= reportedTenths || tenths >= 10) return;
    reportedTenths = tenths;
    options.progress(options.label + " %" + std::to_string(tenths * 10) + " (" +
                     megabytes(received) + "/" + megabytes(length) + " MB)");
  }
};

// Collects a small answer in memory.
struct textSink : plat::httpsSink {
  std::size_t limit;
  int code = 0;
  bool tooLarge = false;
  std::string body;

  explicit textSink(std::size_t l) : limit(l) {}
  bool status(int c, std::int64_t) override {
    code = c;
    return code == 200;
  }
  bool data(const char* bytes, std::size_t len) override {
    if (body.size() + len > limit) {
      tooLarge = true;
      return false;
    }
    body.append(bytes, len);
    return true;
  }
};

}  // namespace

error fetch(const endpoint& ep, const std::string& dest, const fetchOptions& options) {
  fileSink sink(options, dest + ".tmp");
  fileOps& files = *options.files;
  error e = plat::httpsGet(ep.url, sink, options.https);
  if (!e && sink.code != 200) return error::of("HTTP " + std::to_string(sink.code));
  if (!e) e = sink.fileErr;
  // The digest covers the bytes that came over the network; only a file that reached the disk
  // whole and closed cleanly is those bytes.
  if (!e && sink.out.isOpen()) e = files.sync(sink.out);
  if (sink.out.isOpen()) {
    if (error closed = files.close(sink.out); !e) e = closed;
  }
  if (!e) {
    const std::string actual = sink.digest.hex();
    if (actual != ascii::lower(ep.sha256))
      e = error::of("SHA-256 of " + ep.url + " is " + actual + ", expected " +
                    ascii::lower(ep.sha256) + "; the download was discarded");
  }
  if (!e && options.executable) e = files.makeExecutable(sink.tmp);
  if (!e) e = files.rename(sink.tmp, dest);
  if (e) {
    // Whatever went wrong, a partial or unverified file is of no use to the next run.
    plat::removeFile(sink.tmp);
    return e;
  }
  files.syncDir(paths::dir(dest));  // the file is in place; a failure here loses nothing now
  return error::none();
}

result<std::string> fetchText(const std::string& url, const plat::httpsOptions& options,
                              std::size_t limit) {
  textSink sink(limit);
  result<std::string> r;
  r.err = plat::httpsGet(url, sink, options);
  if (!r.err && sink.tooLarge)
    r.err = error::of("GET " + url + ": more than " + std::to_string(limit) + " bytes");
  else if (!r.err && sink.code != 200)
    r.err = error::of("HTTP " + std::to_string(sink.code));
  if (!r.err) r.value = std::move(sink.body);
  return r;
}
