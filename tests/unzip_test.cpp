// ZIP unpacking on real archives: which entries are taken, where they land, and what a damaged
// or hostile archive does.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/support.h"
#include "tools/unzip.h"

namespace {

using namespace testing_support;

// unzipRun keeps the lines unpackTools reports through its callback apart from its returned
// result. This lets a test tell a logged per-entry failure from an error for the whole archive.
struct unzipRun {
  std::vector<std::string> log;
  result<std::vector<stagedFile>> staged;
  // Names of the staged files, sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const stagedFile& f : staged.value) out.push_back(f.name);
    std::sort(out.begin(), out.end());
    return out;
  }
};

unzipRun unpack(const std::string& zipPath, const std::string& dir,
                const std::vector<std::string>& names) {
  unzipRun r;
  // The callback appends each reported line to r.log, in the order it was reported.
  r.staged =
      unpackTools(zipPath, dir, names, [&r](const std::string& line) { r.log.push_back(line); });
  return r;
}

// Listed already sorted so it can be compared directly with names().
const std::vector<std::string> windowsNames = {"ffmpeg.exe", "ffprobe.exe"};

TEST(Unzip, LastElement) {
  const std::pair<std::string, std::string> cases[] = {
      {"ffmpeg.exe", "ffmpeg.exe"},
      {"a/b/ffmpeg.exe", "ffmpeg.exe"},
      {"a\\b\\ffprobe.exe", "ffprobe.exe"},
      {"a/b\\c", "c"},
      {"dir/", ""},
      {"../../x/ffmpeg.exe", "ffmpeg.exe"},
  };
  for (const auto& [name, last] : cases) EXPECT_EQ(lastElement(name), last) << name;
}

// The last element must equal a wanted name exactly and case-sensitively. The directory entry,
// ffplay.exe, FFMPEG.EXE, the .html page and the bare ffmpeg are all skipped.
TEST(Unzip, TakesOnlyExactNamesAndStagesThemFlatAndExecutable) {
  tempFolder tmp;
  const std::string dir = tmp / "tools";
  makeDir(dir);
  const std::string big = bigText();
  makeZip(tmp / "a.zip", {
                             {"ffmpeg-9.0.2-essentials_build/", ""},
                             {"ffmpeg-9.0.2-essentials_build/bin/ffmpeg.exe", big},
                             {"ffmpeg-9.0.2-essentials_build/bin\\ffprobe.exe", "probe", true},
                             {"ffmpeg-9.0.2-essentials_build/bin/ffplay.exe", "play"},
                             {"ffmpeg-9.0.2-essentials_build/bin/FFMPEG.EXE", "capitals"},
                             {"ffmpeg-9.0.2-essentials_build/doc/ffmpeg.exe.html", "doc"},
                             {"ffmpeg-9.0.2-essentials_build/bin/ffmpeg", "linux name"},
                         });
  const unzipRun r = unpack(tmp / "a.zip", dir, windowsNames);
  EXPECT_FALSE(r.staged.err) << r.staged.err.text;
  // Skipping entries that are not wanted is not logged; only failures are.
  EXPECT_TRUE(r.log.empty());
  EXPECT_EQ(r.names(), windowsNames);
  // Nothing stands yet where a tool is looked for: the caller renames the complete copies.
  EXPECT_EQ(sorted(listDir(dir)), (std::vector<std::string>{"ffmpeg.exe.tmp", "ffprobe.exe.tmp"}));
  EXPECT_EQ(readFile(dir + "/ffmpeg.exe.tmp"), big);
  EXPECT_EQ(readFile(dir + "/ffprobe.exe.tmp"), "probe");
  EXPECT_TRUE(isExecutable(dir + "/ffmpeg.exe.tmp"));
  EXPECT_TRUE(isExecutable(dir + "/ffprobe.exe.tmp"));
  // Each staged sha256 is the digest of the bytes actually on disk.
  for (const stagedFile& f : r.staged.value)
    EXPECT_EQ(f.sha256, digestOf(readFile(dir + "/" + f.name + ".tmp"))) << f.name;
  EXPECT_TRUE(fileExists(tmp / "a.zip"));  // removing the archive is the caller's step
}

// The same exact rule with other wanted names. ffmpeg.exe and FFprobe do not match, and the
// missing ffprobe is neither logged nor an error.
TEST(Unzip, LinuxNamesAreMatchedTheSameWay) {
  tempFolder tmp;
  makeZip(
      tmp / "a.zip",
      {{"x/bin/ffmpeg", "linux"}, {"x/bin/ffmpeg.exe", "windows"}, {"x/bin/FFprobe", "capitals"}});
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), {"ffmpeg", "ffprobe"});
  EXPECT_FALSE(r.staged.err);
  EXPECT_EQ(r.names(), std::vector<std::string>{"ffmpeg"});
  EXPECT_EQ(sorted(listDir(tmp.path())), (std::vector<std::string>{"a.zip", "ffmpeg.tmp"}));
  EXPECT_EQ(readFile(tmp / "ffmpeg.tmp"), "linux");
}

// Both matching entries write the same .tmp file, so the later content stays. The staged list
// still holds one entry per name, and its digest is of that final content.
TEST(Unzip, LaterEntryWithTheSameLastElementWins) {
  tempFolder tmp;
  makeZip(tmp / "a.zip",
          {{"one/ffmpeg.exe", "first"}, {"two/ffmpeg.exe", "second"}, {"ffprobe.exe", "probe"}});
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), windowsNames);
  EXPECT_EQ(readFile(tmp / "ffmpeg.exe.tmp"), "second");
  ASSERT_EQ(r.staged.value.size(), 2u);
  EXPECT_EQ(r.staged.value[0].name, "ffmpeg.exe");
  EXPECT_EQ(r.staged.value[0].sha256, digestOf("second"));
}

// Only the last element of an entry name is used. So ../, a leading / and backslash paths all land
// flat in dir, and nothing is created above it. The third entry overwrites the second ffprobe.exe.
TEST(Unzip, EntryNamesNeverLeadOutOfTheFolder) {
  tempFolder tmp;
  const std::string dir = tmp / "a/b/tools";
  std::filesystem::create_directories(dir);
  makeZip(tmp / "evil.zip", {{"../../x/ffmpeg.exe", "escaped?"},
                             {"/abs/ffprobe.exe", "rooted?"},
                             {"..\\..\\..\\ffprobe.exe", "backslashes"}});
  const unzipRun r = unpack(tmp / "evil.zip", dir, windowsNames);
  EXPECT_FALSE(r.staged.err);
  EXPECT_EQ(readFile(dir + "/ffmpeg.exe.tmp"), "escaped?");
  EXPECT_EQ(readFile(dir + "/ffprobe.exe.tmp"), "backslashes");
  EXPECT_FALSE(fileExists(tmp / "a/x"));
  EXPECT_FALSE(fileExists(tmp / "x"));
  EXPECT_EQ(sorted(listDir(tmp / "a")), std::vector<std::string>{"b"});
  EXPECT_EQ(sorted(listDir(tmp.path())), (std::vector<std::string>{"a", "evil.zip"}));
}

// corrupt damages the archive at the marker, so the entry fails its CRC check. The failure goes to
// the log, naming the entry, and the result's err stays clear. The file it shares with the earlier
// complete copy is removed, and ffmpeg.exe is missing from the staged list.
TEST(Unzip, BadEntryIsLoggedAndTheWalkGoesOn) {
  tempFolder tmp;
  const std::string payload = "THIS-IS-THE-FFMPEG-PAYLOAD" + std::string(1000, 'x');
  // The second copy of ffmpeg.exe fails after the first one was complete: neither counts.
  makeZip(tmp / "a.zip", {{"old/ffmpeg.exe", "complete"},
                          {"bin/ffmpeg.exe", payload, true},
                          {"bin/ffprobe.exe", "probe"}});
  corrupt(tmp / "a.zip", "THIS-IS-THE-FFMPEG-PAYLOAD");
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), windowsNames);
  EXPECT_FALSE(r.staged.err);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_NE(r.log[0].find("CRC"), std::string::npos) << r.log[0];
  EXPECT_NE(r.log[0].find("bin/ffmpeg.exe"), std::string::npos) << r.log[0];
  EXPECT_EQ(r.names(), std::vector<std::string>{"ffprobe.exe"});
  EXPECT_FALSE(fileExists(tmp / "ffmpeg.exe.tmp"));  // a partly written copy is of no use
  EXPECT_FALSE(fileExists(tmp / "ffmpeg.exe"));
  EXPECT_EQ(readFile(tmp / "ffprobe.exe.tmp"), "probe");
}

TEST(Unzip, TargetThatCannotBeCreatedIsLoggedAndTheWalkGoesOn) {
  tempFolder tmp;
  // With a folder at the .tmp path, the file cannot be opened for writing. The log line names that
  // target path.
  makeDir(tmp / "ffmpeg.exe.tmp");  // a folder in the way of the file
  makeZip(tmp / "a.zip", {{"bin/ffmpeg.exe", "ffmpeg"}, {"bin/ffprobe.exe", "probe"}});
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), windowsNames);
  EXPECT_FALSE(r.staged.err);
  ASSERT_EQ(r.log.size(), 1u);
  EXPECT_NE(r.log[0].find(tmp / "ffmpeg.exe.tmp"), std::string::npos) << r.log[0];
  EXPECT_EQ(r.names(), std::vector<std::string>{"ffprobe.exe"});
  EXPECT_EQ(readFile(tmp / "ffprobe.exe.tmp"), "probe");
}

// Failing to open the archive at all goes into err, naming its path, rather than into the log. A
// file that does not exist is an error too.
TEST(Unzip, SomethingElseThanAnArchiveIsTheArchivesError) {
  tempFolder tmp;
  writeFile(tmp / "a.zip", "<html>not an archive</html>");
  const unzipRun r = unpack(tmp / "a.zip", tmp.path(), windowsNames);
  ASSERT_TRUE(r.staged.err);
  EXPECT_NE(r.staged.err.text.find("Not a zip archive"), std::string::npos) << r.staged.err.text;
  EXPECT_NE(r.staged.err.text.find(tmp / "a.zip"), std::string::npos) << r.staged.err.text;
  EXPECT_TRUE(r.log.empty());
  EXPECT_TRUE(unpack(tmp / "missing.zip", tmp.path(), windowsNames).staged.err);
}

}  // namespace
