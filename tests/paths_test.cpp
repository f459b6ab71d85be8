/*
 * Checks the Windows and POSIX path rules on any host: which paths are absolute, and how joining,
 * cleaning and taking the folder of a path work. Each table pairs an input with the exact expected
 * text.
 */
#include <gtest/gtest.h>

#include "platform/paths.h"

namespace {

TEST(Paths, WindowsAbsolute) {
  const std::pair<const char*, bool> cases[] = {
      {"C:\\Music", true},      {"c:/Music", true}, {"D:\\", true}, {"\\\\server\\share", true},
      {"//server/share", true}, {"\\/x", true},     {"C:", false},  {"C:Music", false},
      {"\\Music", false},       {"Music", false},   {"", false},    {"/", false},
      {"1:\\x", true},  // only the colon and the separator are looked at
  };
  // Two leading separators of either kind count as a share path, as in "\\/x"; "C:" and "C:Music"
  // are drive-relative, so they are not absolute.
  for (const auto& [p, abs] : cases) EXPECT_EQ(paths::winIsAbs(p), abs) << p;
}

TEST(Paths, WindowsJoinCleanAndDir) {
  struct c3 {
    const char* a;
    const char* b;
    const char* joined;
  };
  const c3 joins[] = {
      {"C:\\Müzik", ".archive-mp3.txt", "C:\\Müzik\\.archive-mp3.txt"},
      {"C:/Music/", ".archive-flac.txt", "C:\\Music\\.archive-flac.txt"},
      {"C:\\a\\\\b\\.\\c\\..", "x", "C:\\a\\b\\x"},
      {"\\\\srv\\share\\dir", "f", "\\\\srv\\share\\dir\\f"},
      {"C:\\..\\..", "f", "C:\\f"},
      {"", "f", "f"},
      {"a", "", "a"},
      {"", "", ""},
      {"..\\x", "..\\..\\y", "..\\..\\y"},
  };
  // Joining cleans the result: "C:/Music/" gets backslashes and loses its trailing one, ".." stops
  // at "C:\\", and "..\\x" with "..\\..\\y" gives "..\\..\\y" because x cancels one "..".
  for (const auto& j : joins) EXPECT_EQ(paths::winJoin(j.a, j.b), j.joined) << j.a << " + " << j.b;

  const std::pair<const char*, const char*> dirs[] = {
      {"C:\\Tools\\ffmpeg\\bin\\ffmpeg.exe", "C:\\Tools\\ffmpeg\\bin"},
      {"C:/Tools//ffmpeg.exe", "C:\\Tools"},
      {"C:\\ffmpeg.exe", "C:\\"},
      {"ffmpeg.exe", "."},
      {"C:ffmpeg.exe", "C:."},
      {"\\\\srv\\share\\ffmpeg.exe", "\\\\srv\\share\\"},
      {"\\\\srv\\share", "\\\\srv\\share"},
  };
  // A folder keeps its root's separator ("C:\\", "\\\\srv\\share\\"), a bare name gives ".", and a
  // drive-relative name gives "C:.".
  for (const auto& [p, d] : dirs) EXPECT_EQ(paths::winDir(p), d) << p;

  EXPECT_EQ(paths::winClean("C:"), "C:.");
  EXPECT_EQ(paths::winClean("C:\\a\\..\\.."), "C:\\");
  EXPECT_EQ(paths::winClean("a/b/../../.."), "..");
}

TEST(Paths, PosixRules) {
  EXPECT_TRUE(paths::posixIsAbs("/music"));
  EXPECT_FALSE(paths::posixIsAbs("music"));
  EXPECT_FALSE(paths::posixIsAbs(""));
  const std::pair<const char*, const char*> cleans[] = {
      {"/a//b/./c/..", "/a/b"}, {"/../x", "/x"}, {"a/../..", ".."}, {"", "."}, {"/", "/"},
      {"a/b/", "a/b"},
  };
  // ".." above "/" is dropped, but a relative path keeps it, and empty text cleans to ".".
  for (const auto& [p, c] : cleans) EXPECT_EQ(paths::posixClean(p), c) << p;
  EXPECT_EQ(paths::posixJoin("/home/u/Music/", ".archive-mp3.txt"),
            "/home/u/Music/.archive-mp3.txt");
  EXPECT_EQ(paths::posixJoin("/x", "../y"), "/y");
  EXPECT_EQ(paths::posixDir("/usr/bin/ffmpeg"), "/usr/bin");
  EXPECT_EQ(paths::posixDir("/ffmpeg"), "/");
  EXPECT_EQ(paths::posixDir("ffmpeg"), ".");
}

}  // namespace
