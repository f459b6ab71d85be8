#include <filesystem>

#include "platform/paths.h"
#include "support/support.h"

namespace testing_support {

namespace {
namespace fs = std::filesystem;
fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
}  // namespace

std::string placeTool(const std::string& fake, const std::string& dir, const std::string& name) {
  const std::string target = paths::join(dir, name + std::string(paths::exeSuffix));
#ifdef _WIN32
  fs::copy_file(u8(fakePath(fake)), u8(target), fs::copy_options::overwrite_existing);
#else
  // create_symlink throws when the target already exists, so callers that replace a tool remove it
  // first.
  fs::create_symlink(fakePath(fake), target);
#endif
  return target;
}

nlohmann::json shapeMembers(toolBuild b) {
  return {{"launcher", b == toolBuild::selfExtracting}, {"unpacked", b == toolBuild::unpacked}};
}

std::string placeYtdlp(toolBuild b, const std::string& dir) {
  const std::string target = paths::join(dir, "yt-dlp" + std::string(paths::exeSuffix));
  const std::string internal = paths::join(dir, "_internal");
  // Clearing first is needed: copy_file without overwrite and create_symlink both fail on an
  // existing target.
  fs::remove(u8(target));
  fs::remove_all(u8(internal));
  if (b != toolBuild::unpacked) return placeTool("fake-ytdlp", dir, "yt-dlp");
  // The program finds its runtime beside itself: a link to the build's fake would not do.
  fs::copy_file(u8(fakePath("fake-ytdlp")), u8(target));
  makeDir(internal);
  writeFile(paths::join(internal, "base_library.zip"), "runtime");
  return target;
}

std::vector<std::string> unpackedFolders(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : listDir(dir))
    if (name.rfind("_MEI", 0) == 0) out.push_back(name);
  return out;
}

fakeTools::fakeTools() {
  makeDir(toolDir);
  placeTool("fake-ytdlp", toolDir, "yt-dlp");
  writeFile(paths::join(toolDir, "ffmpeg" + std::string(paths::exeSuffix)), "", true);
}

void fakeTools::scenario(nlohmann::json rules, toolBuild build) {
  // Plain and self-extracting builds are placed alike and differ only in the scenario's members.
  // So plain to selfExtracting keeps the file, while plain to unpacked re-places it and sets the
  // flag.
  if ((build == toolBuild::unpacked) != placedUnpacked_) {
    placeYtdlp(build, toolDir);
    placedUnpacked_ = build == toolBuild::unpacked;
  }
  nlohmann::json s = shapeMembers(build);
  s["rules"] = std::move(rules);
  s["pids"] = pidFile;
  writeFile(scenarioPath, s.dump());
}

std::string fakeTools::startForm(const std::string& urls) const {
  return form(
      {{"permit", "yes"}, {"dir", out}, {"format", "mp3"}, {"quality", "0"}, {"urls", urls}});
}

}  // namespace testing_support
