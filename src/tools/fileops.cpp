/*
 * Puts every file operation of provisioning behind a hook: each method first calls before() with
 * its name and path, returns that error untouched if there is one, and otherwise does the platform
 * call. replaceFile chains them in order: create, write, sync, close, rename, and a final
 * directory sync.
 */
#include "tools/fileops.h"

#include "platform/paths.h"

// The default hook passes every operation; tests override it to make one fail.
error fileOps::before(const char*, const std::string&) { return error::none(); }

result<plat::file> fileOps::create(const std::string& path) {
  if (error e = before("create", path)) return {plat::file{}, e};
  return plat::file::create(path);
}

error fileOps::write(plat::file& f, const void* data, std::size_t len) {
  if (error e = before("write", f.path())) return e;
  return f.write(data, len);
}

error fileOps::sync(plat::file& f) {
  if (error e = before("sync", f.path())) return e;
  return f.sync();
}

error fileOps::close(plat::file& f) {
  if (error e = before("close", f.path())) {
    f.close();  // the handle must not outlive a failed close in a test either
    return e;
  }
  return f.close();
}

error fileOps::rename(const std::string& from, const std::string& to) {
  if (error e = before("rename", from)) return e;
  return plat::renameOver(from, to);
}

error fileOps::remove(const std::string& path) {
  if (error e = before("remove", path)) return e;
  return plat::removeFile(path);
}

error fileOps::removeTree(const std::string& path) {
  if (error e = before("removeTree", path)) return e;
  return plat::removeTree(path);
}

error fileOps::makeDirs(const std::string& path) {
  if (error e = before("makeDirs", path)) return e;
  return plat::makeDirs(path);
}

error fileOps::syncDir(const std::string& path) {
  if (error e = before("syncDir", path)) return e;
  return plat::syncDir(path);
}

error fileOps::makeExecutable(const std::string& path) {
  if (error e = before("makeExecutable", path)) return e;
  return plat::makeExecutable(path);
}

error fileOps::replaceFile(const std::string& path, const std::string& bytes) {
  const std::string tmp = path + ".tmp";
  auto out = create(tmp);
  if (out.err) return out.err;
  error e = write(out.value, bytes.data(), bytes.size());
  if (!e) e = sync(out.value);
  // Close runs even after a failed write or sync so the handle is released; its error only counts
  // when nothing failed earlier.
  if (error closed = close(out.value); !e) e = closed;
  if (!e) e = rename(tmp, path);
  if (e) {
    // Calls the platform directly, not remove(), so the hook cannot keep the temporary file in
    // place.
    plat::removeFile(tmp);
    return e;
  }
  syncDir(paths::dir(path));  // the file is in place either way; durability is a bonus here
  return error::none();
}

fileOps& realFiles() {
  // Built on first call, then shared by every caller.
  static fileOps real;
  return real;
}
