#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>

#include "search/text.h"

namespace {

struct textCase {
  std::string in;
  std::string out;
};

struct matchCase {
  std::string text;
  bool matches;
};

// Characters whose case-folding orbit reaches an ASCII letter, written out so the tests say
// which one they use.
const std::string kelvin = "\u212A";  // folds with k and K
const std::string longS = "\u017F";   // folds with s and S

TEST(Patterns, CompileFromTheExactTexts) {
  compilePatterns();
  ASSERT_TRUE(junkPattern().ok()) << junkPattern().error();
  ASSERT_TRUE(decorationPattern().ok()) << decorationPattern().error();
  EXPECT_EQ(junkPattern().pattern().size(), 264u);
  EXPECT_EQ(decorationPattern().pattern().size(), 184u);
  EXPECT_EQ(&junkPattern(), &junkPattern());  // compiled once, shared
}

TEST(Patterns, JunkMatching) {
  const matchCase cases[] = {
      {"Mavi Gece", false},
      {"Gece (Remix)", true},
      {"GECE REMIX", true},
      {"Official Teaser", true},
      {"Fragman", true},
      {"Röportaj", true},
      {"RÖPORTAJ", true},  // ö and Ö fold together
      {"Söyleşi", true},
      // ASCII word boundary: digits and the underscore are word characters.
      {"remix2", false},
      {"remix_2", false},
      {"remix-2", true},
      {"Discovery", false},  // "cover" inside a word
      {"Mixtape", false},
      // Every non-ASCII character is a non-word character for the boundary.
      {"Şarkımix", true},
      {"Editör", true},
      {"Kamera Arkası", false},  // ends in ı: needs an ASCII word character after it
      {"Kamera arkasında", true},
      {"Konser Kaydı 1987", false},
      {"konser kaydıdır", true},
      // Dotted İ and dotless ı only match themselves.
      {"SÖYLEŞİ", false},
      {"SÖYLEŞI", true},
      {"TANITIM", false},
      {"Tanıtım", true},
      {"REMİX", false},
      {"remıx", false},
      // Simple case folding reaches the Kelvin sign and the long s ...
      {"karao" + kelvin + "e", true},
      {"podca" + longS + "t", true},
      {"#" + longS + "horts", true},
      // ... but a leading one is not an ASCII word character, so no boundary stands before it.
      {kelvin + "araoke", false},
      {longS + "horts", false},
      // "#shorts" needs no boundary; the entry "shorts" does.
      {"Yeni #shortsfeed", true},
      {"shortsfeed", false},
      {"#SHORTS", true},
      {"Shorts", true},
      // A space in an entry is exactly one U+0020.
      {"Sped Up", true},
      {"sped-up", false},
      {"sped  up", false},
      {"sped\u00A0up", false},
      {"Lyrics Reaction", true},
      {"Konser kaydı", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isJunk(c.text), c.matches) << c.text;
}

TEST(Patterns, DecorationsBecomeOneSpaceEach) {
  const textCase cases[] = {
      {"Yağmur Sonrası (Official Music Video) [HD]", "Yağmur Sonrası ( ) [ ]"},
      {"OFFICIAL VIDEO", " "},
      {"OFFİCİAL VIDEO", "OFFİCİAL VIDEO"},  // İ escapes every entry with an i
      {"Official Audio Remastered", "   "},
      {"HD HQ 4K", "     "},               // adjacent matches all go
      {"Şarkı Sözleri", "Şarkı Sözleri"},  // no ASCII word character before the ş
      {"(Şarkı Sözleri)", "(Şarkı Sözleri)"},
      {"aşarkı sözleri", "a "},
      {"ŞARKI SÖZLERİ", "ŞARKI SÖZLERİ"},
      {"Video Klip", " "},
      {"Video " + kelvin + "lip", " "},  // Kelvin sign inside an entry
      {"4" + kelvin, "4" + kelvin},      // ... but not at its end: no boundary after it
      {"Rema" + longS + "tered", " "},
      {"Lyric" + longS, "Lyric" + longS},
      {"Lyric Video", " "},  // "lyrics" is tried first but needs the s
      {"Fullmetal", "Fullmetal"},
      {"HD720", "HD720"},
      {"Audioslave - Audio", "Audioslave -  "},
      {"Orijinal Klip", "   "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(stripDecorations(c.in), c.out) << c.in;
}

TEST(Text, Norm) {
  const textCase cases[] = {
      {"", ""},
      {"    ", ""},
      {" ,.;:!?-–—()[]{}'\"/\\ ", ""},
      {"ÇİÇEK DAĞI – Canlı (2019)", "cicek dagi canli 2019"},
      {"Don't Stop (Live)", "don t stop live"},
      {"Rock/Pop", "rock pop"},
      {"Âşık", "âsik"},
      {"ŞARKI SÖZLERİ", "sarki sozleri"},
      {"x² ½", "x"},
      {"Café Ñandú", "café ñandú"},
      {"e\u0301x", "e x"},  // a combining mark is not a letter
      {"a\xff"
       "b",
       "a b"},  // invalid bytes separate words
      {"\xc3(\xe2\x82", ""},
      {"KIRIK", "kirik"},
      {"kırık", "kirik"},
      {"İIı iIı", "iii iii"},
      {"ĞğÜüÖöÇçŞş",
       "gguuoocc"
       "ss"},
      {"Îî Ûû Ââ", "îi ûu âa"},  // capitals with circumflex only lose their case
      {kelvin + "ELVIN", "kelvin"},
      {"ΑΒΓ Σ", "αβγ σ"},
      {"音楽 ١٢٣", "音楽 ١٢٣"},  // any script, any decimal digits
      {"Ⅻ ⅻ ①", ""},             // other numerals are not digits
      {"a\tb\nc\u00A0d\u3000e", "a b c d e"},
      {"remix_2", "remix 2"},
      {"  two   spaces  ", "two spaces"},
      {"🎵Gece🎵", "gece"},
  };
  for (const auto& c : cases) EXPECT_EQ(norm(c.in), c.out) << c.in;
}

TEST(Text, MusicKey) {
  struct keyCase {
    std::string name, artist, key;
  };
  const keyCase cases[] = {
      {"Yağmur Sonrası (Official Music Video) [HD]", "Grup Örnek", "grup ornek yagmur sonrasi"},
      {"Yağmur Sonrası (Official Music Video) [HD]", "Yağmur", "yagmur sonrasi"},
      {"Yolcu", "yol", "yolcu"},  // a substring counts, not only a word
      {"Official Video", "Grup Örnek", "grup ornek "},
      {"Yağmur Sonrası", "", "yagmur sonrasi"},
      {"Yağmur Sonrası", " -- ", "yagmur sonrasi"},
      {"Yağmur Sonrası", "Official", "yagmur sonrasi"},  // the artist is only decoration
      {"Official Video HD", "", ""},
      {"Şarkı Sözleri", "", "sarki sozleri"},
      {"Yağmur Sonrası HD HQ 4K", "", "yagmur sonrasi"},
      {"Gece (Lyric Video)", "Grup Örnek (Official)", "grup ornek gece"},
      {"Grup Örnek - Gece", "GRUP ÖRNEK", "grup ornek gece"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(musicKey(c.name, c.artist), c.key) << c.name << " / " << c.artist;
}

TEST(Text, SimpleLower) {
  const textCase cases[] = {
      {"UNOFFICIAL", "unofficial"},
      {"OFFİCİAL", "official"},  // İ lower-cases to i under the simple mapping
      {"ÂŞIK", "âşik"},          // no Turkish rules: I becomes i
      {"A\xff"
       "B",
       "a\xff"
       "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(simpleLower(c.in), c.out) << c.in;
}

}  // namespace
