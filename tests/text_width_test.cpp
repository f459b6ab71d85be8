// Text on the terminal: what may reach the screen and the columns it takes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "terminal/text-width.h"

namespace {

using namespace term;

// displayWidth counts terminal columns, not bytes or code points. fitWidth keeps only the whole
// characters that fit in the given number of columns.
TEST(textWidth, ColumnsFittingWrappingAndCharacterSteps) {
  // ♫ takes one column even though it is three UTF-8 bytes, so the count is 1 + 2 spaces + 9
  // letters = 12.
  EXPECT_EQ(displayWidth("♫  ZELVORINE"), 12);
  // ç, ş and ı each take two bytes but one column, so the nine letters give 9.
  EXPECT_EQ(displayWidth("Çalışıyor"), 9);
  // East Asian wide characters take two columns each.
  EXPECT_EQ(displayWidth("日本"), 4);
  EXPECT_EQ(fitWidth("Çalışıyor", 4), "Çalı");
  // A character is never split: 日 fills columns 1 and 2, and 本 would need columns 3 and 4, so only
  // 日 fits in 3.
  EXPECT_EQ(fitWidth("日本", 3), "日");

  // Words are kept whole where they fit. "İndirme hakkım" is 7 + 1 + 6 = 14 columns exactly, so
  // the break falls on the space, and the space itself is dropped.
  EXPECT_EQ(wrapText("İndirme hakkım bulunan içerik", 14),
            (std::vector<std::string>{"İndirme hakkım", "bulunan içerik"}));
  // A word longer than the width is cut into pieces of exactly the width, with the remainder on
  // the last line.
  EXPECT_EQ(wrapText("abcdefghij", 4), (std::vector<std::string>{"abcd", "efgh", "ij"}));
  // Empty text still gives one empty line rather than an empty list.
  EXPECT_EQ(wrapText("", 10), (std::vector<std::string>{""}));

  // ş is two bytes, at offsets 1 and 2, so b starts at byte 3 and the string is 4 bytes long.
  const std::string s = "aşb";
  EXPECT_EQ(nextChar(s, 1), 3u);
  EXPECT_EQ(prevChar(s, 3), 1u);
  // Offsets are clamped: stepping back from 0, or forward from the end, stays where it is.
  EXPECT_EQ(prevChar(s, 0), 0u);
  EXPECT_EQ(nextChar(s, 4), 4u);
}

TEST(textWidth, TextCleaning) {
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain Turkish", "Barış Manço – Gülpembe ♫", "Barış Manço – Gülpembe ♫"},
      {"colour sequences go whole", "\x1b[31mKIRMIZI \x1b[0m", "KIRMIZI "},
      {"a sequence with intermediates", "a\x1b[?25lb\x1b[2 qc", "abc"},
      {"C1 CSI (U+009B) goes with its sequence",
       "a\xc2\x9b"
       "31mb",
       "ab"},
      {"a title set through OSC, ended by BEL",
       "a\x1b]0;başlık\x07"
       "b",
       "ab"},
      {"OSC ended by ESC backslash", "a\x1b]8;;https://x\x1b\\b", "ab"},
      {"C1 OSC ended by C1 ST",
       "a\xc2\x9d"
       "0;t\xc2\x9c"
       "b",
       "ab"},
      {"an application program command (C1 APC) to its end",
       "a\xc2\x9f"
       "x\x07"
       "b",
       "ab"},
      {"a two-byte escape",
       "a\x1b"
       "cb",
       "ab"},
      {"a charset escape", "a\x1b(Bb", "ab"},
      {"a lone ESC at the end", "ab\x1b", "ab"},
      {"an unfinished sequence", "ab\x1b[31", "ab"},
      {"other C0 controls",
       std::string("a\x01"
                   "b\x07"
                   "c\x08"
                   "d\0e",
                   9),
       "abcde"},
      {"DEL and other C1 controls",
       "a\x7f"
       "b\xc2\x85"
       "c\xc2\x84"
       "d",
       "abcd"},
      {"breaks and tabs part words", "a\tb\nc\r\nd", "a b c  d"},
      {"invalid UTF-8",
       "a\xff"
       "b\xc3",
       "a\uFFFDb\uFFFD"},
      {"U+00A0 and above are text", "a\u00a0b\u00e7", "a\u00a0b\u00e7"},
      {"empty", "", ""},
  };
  // Each case is cleaned once, and then the output is cleaned again.
  for (const auto& c : cases) {
    EXPECT_EQ(cleanText(c.in), c.out) << c.name;
    // What it leaves is safe to draw and stays so.
    EXPECT_EQ(cleanText(c.out), c.out) << c.name;
  }
}

}  // namespace
