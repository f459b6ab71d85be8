// The parts of the process facility that are the same on every platform.
#include <algorithm>
#include <mutex>

#include "platform/children.h"
#include "platform/files.h"
#include "platform/process.h"

namespace plat {

namespace {

// Keeps a locked list of paths for removeExitFiles, which exitNow runs before ending, to delete;
// keepAtExit takes the first match off again. startCollected starts a tool tree with its output on
// a pipe, unless the watched client is already gone, recording either refusal in `c` and returning
// false.
struct exitFileList {
  std::mutex mu;
  std::vector<std::string> paths;
};

exitFileList& exitFiles() {
  static exitFileList* list = new exitFileList;  // never destroyed: exitNow may run at any time
  return *list;
}

}  // namespace

void removeAtExit(const std::string& path) {
  exitFileList& list = exitFiles();
  std::lock_guard lock(list.mu);
  list.paths.push_back(path);
}

void keepAtExit(const std::string& path) {
  exitFileList& list = exitFiles();
  std::lock_guard lock(list.mu);
  // Only the first equal entry is erased, so a path added twice stays listed once.
  if (auto it = std::find(list.paths.begin(), list.paths.end(), path); it != list.paths.end())
    list.paths.erase(it);
}

void removeExitFiles() {
  exitFileList& list = exitFiles();
  std::lock_guard lock(list.mu);
  for (const std::string& path : list.paths) removeFile(path);
  list.paths.clear();
}

bool startCollected(process& p, collected& c, const std::string& exe,
                    const std::vector<std::string>& args, std::optional<socketHandle> watch,
                    const std::string& pathVar) {
  // A client already gone means no child is started at all.
  if (watch && peerClosed(*watch)) {
    c.killed = true;
    c.status = {true, -1, "client gone"};
    return false;
  }
  if (error e = p.start(exe, args, stdio::stdoutPipe, tree::own, pathVar)) {
    c.startFailed = true;
    c.status = {true, -1, e.text};
    return false;
  }
  return true;
}

}  // namespace plat
