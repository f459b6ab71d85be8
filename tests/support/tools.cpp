#include <filesystem>

#include "platform/paths.h"
#include "support/support.h"

namespace testing_support {

std::string placeTool(const std::string& fake, const std::string& dir, const std::string& name) {
  namespace fs = std::filesystem;
  const std::string target = paths::join(dir, name + std::string(paths::exeSuffix));
#ifdef _WIN32
  const auto u8 = [](const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); };
  fs::copy_file(u8(fakePath(fake)), u8(target), fs::copy_options::overwrite_existing);
#else
  fs::create_symlink(fakePath(fake), target);
#endif
  return target;
}

fakeTools::fakeTools() {
  makeDir(toolDir);
  placeTool("fake-ytdlp", toolDir, "yt-dlp");
  writeFile(paths::join(toolDir, "ffmpeg" + std::string(paths::exeSuffix)), "", true);
}

void fakeTools::scenario(nlohmann::json rules, toolBuild build) const {
  writeFile(scenarioPath, nlohmann::json{{"rules", std::move(rules)},
                                         {"launcher", build == toolBuild::selfExtracting},
                                         {"pids", pidFile}}
                              .dump());
}

std::string fakeTools::startForm(const std::string& urls) const {
  return form(
      {{"permit", "yes"}, {"dir", out}, {"format", "mp3"}, {"quality", "0"}, {"urls", urls}});
}

}  // namespace testing_support
