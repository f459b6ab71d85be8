/*
 * Gives the tests a temporary folder that is deleted with all its contents when the object goes,
 * an environment variable that is changed for one scope and then restored, and small file helpers
 * built on std::filesystem. The last two functions build paths to the build's fake tools and real
 * programs from build-time folder macros and the platform's executable suffix.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/support.h"

namespace fs = std::filesystem;

namespace testing_support {

tempFolder::tempFolder() {
  // createTemp only ever makes a file, so the name it chose stands in for a folder name that no
  // other test run is using.
  auto f = plat::file::createTemp(plat::tempDir(), "zelvorine-test-", "");
  // Reuse the unique name for a folder.
  const std::string name = f.value.path();
  f.value.close();
  plat::removeFile(name);
  fs::create_directories(name);
  // canonical makes the path absolute and resolves links, so every path joined onto path_ uses the
  // same spelling.
  path_ = fs::canonical(name).string();
}

tempFolder::~tempFolder() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing; a folder that cannot be removed is
  // simply left behind.
  fs::remove_all(path_, ec);
}

std::string tempFolder::operator/(const std::string& name) const {
  return paths::join(path_, name);
}

// old_ is read before anything changes; it is empty when the variable was unset.
scopedEnv::scopedEnv(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), old_(plat::env(name_.c_str())) {
#ifdef _WIN32
  // _putenv_s with an empty value removes the variable, so on Windows an empty value and no value
  // both leave it unset.
  _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
  if (value) {
    setenv(name_.c_str(), value->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
#endif
}

scopedEnv::~scopedEnv() {
#ifdef _WIN32
  _putenv_s(name_.c_str(), old_ ? old_->c_str() : "");
#else
  if (old_) {
    setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
#endif
}

void writeFile(const std::string& path, const std::string& content, bool executable) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // its permissions change.
  std::ofstream(path, std::ios::binary) << content;
  if (executable)
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  // A file that cannot be opened yields an empty string.
  ss << in.rdbuf();
  return ss.str();
}

bool fileExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

void makeDir(const std::string& path) { fs::create_directories(path); }

std::vector<std::string> listDir(const std::string& path) {
  std::vector<std::string> out;
  std::error_code ec;
  // A missing folder gives an empty list; names come in the order the directory gives them.
  for (const auto& e : fs::directory_iterator(path, ec))
    out.push_back(e.path().filename().string());
  return out;
}

std::string fakePath(const std::string& name) {
  return paths::join(FAKES_DIR, name + std::string(paths::exeSuffix));
}

std::string programPath(const std::string& name) {
  return paths::join(ZELVORINE_BIN_DIR, name + std::string(paths::exeSuffix));
}

}  // namespace testing_support
