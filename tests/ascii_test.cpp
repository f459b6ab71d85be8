/*
 * Tests the ASCII-only text helpers and the hex helpers: trimming takes only the blanks asked for
 * from the two ends, lowering and suffix matching touch only ASCII letters, and every hex digit
 * reads back to the value it was made from.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/hex.h"

namespace {

TEST(Ascii, TrimTakesOnlyTheNamedBlanksAtTheEnds) {
  // Each case trims `in` by `blanks`; the two-byte no-break space survives because only the ASCII
  // bytes named in `blanks` count.
  const struct {
    std::string_view in, blanks, out;
  } cases[] = {
      {"  a b \t", " \t", "a b"},
      {"\r\n fehler \n", " \t\r\n", "fehler"},
      {"\ta\t", " ", "\ta\t"},  // a tab is not one of the blanks asked for
      {"   ", " ", ""},
      {"", " ", ""},
      {"\xc2\xa0x\xc2\xa0", " ", "\xc2\xa0x\xc2\xa0"},  // no-break space is not ASCII
  };
  for (const auto& c : cases) EXPECT_EQ(ascii::trim(c.in, c.blanks), c.out) << c.in;
  // Called without a blank set, trim removes space, CR, LF and tab here.
  EXPECT_EQ(ascii::trim(" \r\nx\t"), "x");
}

TEST(Ascii, LowerChangesOnlyAsciiLetters) {
  EXPECT_EQ(ascii::lower("Content-Type: ABCDEF09"), "content-type: abcdef09");
  EXPECT_EQ(ascii::lower("İŞ\xc3\x84"), "İŞ\xc3\x84");  // bytes above 0x7F kept as they are
  EXPECT_TRUE(ascii::endsWithNoCase("RUN.BaT", ".bat"));
  EXPECT_TRUE(ascii::endsWithNoCase("run.cmd", ".CMD"));
  EXPECT_FALSE(ascii::endsWithNoCase("run.bat.exe", ".bat"));
  // A text shorter than the suffix gives false rather than failing.
  EXPECT_FALSE(ascii::endsWithNoCase("at", ".bat"));
}

TEST(Hex, DigitsAndValuesReadBack) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(hex::lower(bytes, sizeof bytes), "000fa5ff");
  for (unsigned v = 0; v < 16; ++v) {
    EXPECT_EQ(hex::value(hex::digit(v)), static_cast<int>(v));
    EXPECT_EQ(hex::value(hex::digit(v, true)), static_cast<int>(v));
  }
  // Given 0xab, digit keeps only the low four bits, 0xb, and writes it in uppercase as 'B'.
  EXPECT_EQ(hex::digit(0xab, true), 'B');
  // Each of these sits next to a digit or letter range in ASCII: '/' before '0', ':' after '9',
  // '@' before 'A' and '`' before 'a', so each must give -1.
  for (char c : {'g', 'G', ' ', '/', ':', '@', '`'}) EXPECT_EQ(hex::value(c), -1) << c;
}

}  // namespace
