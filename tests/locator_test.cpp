/*
 * Checks where the tool locator looks and in what order: the tools folder under the data folder,
 * then the running program's folder, then absolute PATH entries. `places` points the data-folder
 * variables and PATH at temporary folders. `locatorProgram` runs a helper copied into a folder of
 * its own, so that folder is its program folder. Each test puts files into these places and
 * compares what `tool`, `toolsDir` and `toolSearchPath` return.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/paths.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "support/support.h"
#include "product/locator.h"

namespace {

using namespace testing_support;

const std::string exe(paths::exeSuffix);
#ifdef _WIN32
// Tests use this separator to build PATH values and the expected `toolSearchPath` text.
const std::string listSep = ";";
#else
const std::string listSep = ":";
#endif

// Controls the three places: the data folder (tools folder below it), the program's own folder
// and the search path.
struct places {
  tempFolder data, onPath, cwd, program;
  // All three data-folder variables name `data`, so `tools` is the expected tools folder whichever
  // one this platform reads.
  scopedEnv xdg{"XDG_DATA_HOME", data.path()};
  scopedEnv home{"HOME", data.path()};
  scopedEnv localAppData{"LocalAppData", data.path()};
  scopedEnv path{"PATH", onPath.path()};
  std::string tools = paths::join(data.path(), "ZELVORINE Music Archive");

  // Creates `dir` if needed and writes a script with the writeFile flag that the non-executable
  // test leaves off, so it counts as a program; returns its full path.
  std::string put(const std::string& dir, const std::string& name) {
    makeDir(dir);
    const std::string p = paths::join(dir, name);
    writeFile(p, "#!/bin/sh\n", true);
    return p;
  }
};

// The locator as a program in `places::program` sees it: a copy (a link would lead the program
// back to its real folder) of a small program that prints what `tool` finds.
struct locatorProgram {
  std::string exe;
  explicit locatorProgram(const places& p)
      : exe(paths::join(p.program.path(), "tool-locator" + std::string(paths::exeSuffix))) {
    std::filesystem::copy_file(fakePath("tool-locator"), exe);
  }
  std::string find(const std::string& name) const {
    // Trailing CR and LF are stripped so a found path, or an empty result, compares directly.
    std::string out = plat::runCollected(exe, {name}).output;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }
};

// Each step adds a higher place: PATH alone gives onPath, the program folder then beats PATH, the
// tools folder beats both, and removing the tools copy falls back to the program folder.
TEST(Locator, ToolsFolderThenProgramFolderThenPath) {
  places p;
  const locatorProgram program(p);
  EXPECT_EQ(program.find("yt-dlp"), "");
  const std::string onPath = p.put(p.onPath.path(), "yt-dlp" + exe);
  EXPECT_EQ(program.find("yt-dlp"), onPath);
  const std::string beside = p.put(p.program.path(), "yt-dlp" + exe);
  EXPECT_EQ(program.find("yt-dlp"), beside);
  const std::string inTools = p.put(p.tools, "yt-dlp" + exe);
  EXPECT_EQ(program.find("yt-dlp"), inTools);
  EXPECT_EQ(toolsDir(), p.tools);
  // Each call looks again: a tool removed while running is gone at the next call.
  std::filesystem::remove(inTools);
  EXPECT_EQ(program.find("yt-dlp"), beside);
  EXPECT_EQ(program.find("ffmpeg"), "");
}

// Runs in the test process: a folder named like the tool is skipped on PATH but returned from the
// tools folder.
TEST(Locator, FolderCountsInFirstTwoPlacesButNotOnPath) {
  places p;
  makeDir(paths::join(p.onPath.path(), "ffmpeg" + exe));
  EXPECT_EQ(tool("ffmpeg"), "");
  makeDir(paths::join(p.tools, "ffmpeg" + exe));
  EXPECT_EQ(tool("ffmpeg"), paths::join(p.tools, "ffmpeg" + exe));
}

// The working folder and the relative entry both hold the tool while the one absolute entry is
// empty, so any hit would mean a relative or empty entry was searched.
TEST(Locator, RelativePathEntriesAndWorkingDirectoryAreNotSearched) {
  places p;
  p.put(p.cwd.path(), "yt-dlp" + exe);
  const auto old = std::filesystem::current_path();
  std::filesystem::current_path(p.cwd.path());
  {
    scopedEnv path("PATH", "." + listSep + listSep + "relative/dir" + listSep + p.onPath.path());
    p.put(paths::join(p.cwd.path(), "relative/dir"), "yt-dlp" + exe);
    EXPECT_EQ(tool("yt-dlp"), "");
  }
  std::filesystem::current_path(old);
}

#ifndef _WIN32
TEST(Locator, OnPathOnlyExecutableFilesCount) {
  places p;
  writeFile(paths::join(p.onPath.path(), "yt-dlp"), "not executable");
  EXPECT_EQ(tool("yt-dlp"), "");
}
#endif

#ifdef _WIN32
TEST(Locator, OnPathExtensionsComeFromPathextAndFoldersDoNotCount) {
  places p;
  tempFolder later;
  scopedEnv path("PATH", p.onPath.path() + ";" + later.path());
  scopedEnv pathext("PATHEXT", ".COM;.EXE;.BAT;.CMD");
  makeDir(paths::join(p.onPath.path(), "yt-dlp.exe"));
  writeFile(paths::join(later.path(), "yt-dlp.cmd"), "@echo off\r\n");
  EXPECT_EQ(tool("yt-dlp"), paths::join(later.path(), "yt-dlp.cmd"));
}
#endif

// An empty or unset PATH adds nothing, not even a trailing separator; with the data variables
// unset the tools folder drops out and the outer PATH follows the program folder.
TEST(Locator, ToolsSeeTheToolsFolderThenTheProgramFolderThenOurPath) {
  places p;
  const std::string self = paths::dir(plat::selfPath());
  struct pathCase {
    std::optional<std::string> path;
    std::string expected;
  };
  const pathCase cases[] = {
      {p.onPath.path(), p.tools + listSep + self + listSep + p.onPath.path()},
      {"", p.tools + listSep + self},  // no empty entry: that would be the working folder
      {std::nullopt, p.tools + listSep + self},
  };
  for (const auto& c : cases) {
    scopedEnv path("PATH", c.path);
    EXPECT_EQ(toolSearchPath(), c.expected) << c.path.value_or("(unset)");
  }
  scopedEnv xdg("XDG_DATA_HOME", std::nullopt), home("HOME", std::nullopt),
      lad("LocalAppData", std::nullopt);
  EXPECT_EQ(toolSearchPath(), self + listSep + p.onPath.path());
}

TEST(Locator, WithoutDataFolderNothingIsCreatedAndOtherPlacesWork) {
  places p;
  scopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  scopedEnv home("HOME", std::nullopt);
  scopedEnv lad("LocalAppData", std::nullopt);
  EXPECT_EQ(toolsDir(), "");
  const std::string onPath = p.put(p.onPath.path(), "ffmpeg" + exe);
  EXPECT_EQ(tool("ffmpeg"), onPath);
  EXPECT_EQ(tool("yt-dlp"), "");
  // Finding tools without a data folder created nothing inside it.
  EXPECT_TRUE(listDir(p.data.path()).empty());
}

TEST(Locator, ToolPlacedWhileRunningIsFoundAtNextCall) {
  places p;
  EXPECT_EQ(tool("yt-dlp"), "");
  p.put(p.tools, "yt-dlp" + exe);
  EXPECT_NE(tool("yt-dlp"), "");
}

}  // namespace
