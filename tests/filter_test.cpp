/*
 * Checks filterMusic against a table of titles, artists, queries, modes and durations, comparing
 * both the accepted flag and the score of each row. The rows pin the rules down. A duration under
 * 60 s, zero, negative or NaN is rejected, and one over 900 s is rejected in strict mode only.
 * Each matched query word adds 10, a length of 120 to 420 s adds 5, and "official" anywhere in the
 * lower-cased raw title adds 3.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "search/filter.h"

namespace {

// One table row: what names the row in failure messages, and score is 0 for every rejected row.
struct filterCase {
  const char* what;
  std::string title, artist, query;
  bool strict;
  double duration;
  bool accepted;
  std::int64_t score;
};

// Named booleans, so each row reads strict or lenient instead of true or false.
constexpr bool strict = true, lenient = false;

TEST(Filter, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Worked example: "mavi" and "gece" both match (2 × 10 = 20), 245 s lies in 120–420 (+5) and the
  // title contains "official" (+3), giving 28 in either mode.
  const filterCase cases[] = {
      {"worked example", "Mavi Gece (Official Video)", "Grup Örnek", "mavi gece", strict, 245, true,
       28},
      {"worked example, lenient", "Mavi Gece (Official Video)", "Grup Örnek", "mavi gece", lenient,
       245, true, 28},
      // Duration borders, both modes.
      {"59.9 s", "Gece", "", "gece", strict, 59.9, false, 0},
      {"59.9 s lenient", "Gece", "", "gece", lenient, 59.9, false, 0},
      {"no duration", "Gece", "", "gece", lenient, 0, false, 0},
      {"negative", "Gece", "", "gece", lenient, -300, false, 0},
      {"NaN", "Gece", "", "gece", lenient, nan, false, 0},
      {"60 s", "Gece", "", "gece", strict, 60, true, 10},
      {"900 s strict", "Gece", "", "gece", strict, 900, true, 10},
      {"900.5 s strict", "Gece", "", "gece", strict, 900.5, false, 0},
      {"900.5 s lenient", "Gece", "", "gece", lenient, 900.5, true, 10},
      {"3 h lenient", "Gece", "", "gece", lenient, 10800, true, 10},
      // Length bonus borders.
      {"119.9 s", "Gece", "", "gece", strict, 119.9, true, 10},
      {"120 s", "Gece", "", "gece", strict, 120, true, 15},
      {"420 s", "Gece", "", "gece", strict, 420, true, 15},
      {"420.1 s", "Gece", "", "gece", strict, 420.1, true, 10},
      // Titles.
      {"empty title", "", "Gece", "gece", lenient, 200, false, 0},
      {"blank title", " \t\u00A0\u3000", "Gece", "gece", lenient, 200, false, 0},
      {"punctuation title", "!!!", "Gece", "gece", strict, 200, true, 15},
      // Query words.
      {"repeated word", "Gece", "", "gece Gece", strict, 200, true, 25},
      {"punctuation query", "Gece", "", "!?", strict, 200, false, 0},
      {"punctuation query lenient", "Gece", "", "- .", lenient, 200, false, 0},
      {"artist-only match", "Yağmur Sonrası", "Grup Örnek", "grup", strict, 200, true, 15},
      {"part of a word", "Yolcu", "", "yol", strict, 200, false, 0},
      {"part of a word lenient", "Yolcu", "", "yol", lenient, 200, false, 0},
      {"Turkish letters folded", "SARKI", "", "şarkı", strict, 200, true, 15},
      {"dotted capital folded", "KIRIK İZ", "", "kırık iz", strict, 200, true, 25},
      {"one of two words, strict", "Mavi Deniz", "", "mavi gece", strict, 200, false, 0},
      {"one of two words, lenient", "Mavi Deniz", "", "mavi gece", lenient, 200, true, 15},
      {"second word only, lenient", "Gece", "", "mavi gece", lenient, 200, true, 15},
      // Junk titles.
      {"remix strict", "Gece (Remix)", "", "gece", strict, 200, false, 0},
      {"remix lenient", "Gece (Remix)", "", "gece", lenient, 200, true, 15},
      {"junk in artist only", "Gece", "Remix Records", "gece", strict, 200, true, 15},
      {"junk in query word", "Gece Remix", "", "gece remix", strict, 200, false, 0},
      // Official bonus: raw title, lower-cased, anywhere.
      {"Unofficial", "Unofficial Gece", "", "gece", strict, 200, true, 18},
      {"officially", "Gece officially", "", "gece", strict, 50 + 40, true, 13},
      {"dotted capitals", "GECE OFFİCİAL", "", "gece", strict, 200, true, 18},
      {"official in artist only", "Gece", "Official Band", "gece", strict, 200, true, 15},
  };
  // Matching is by whole words after folding: "yol" misses "Yolcu", "SARKI" matches "şarkı" and
  // "İZ" matches "iz". Junk such as Remix rejects only in strict mode, and only in the title or
  // the query; an artist can match words but gives neither junk nor the official bonus.
  for (const auto& c : cases) {
    const filterResult r = filterMusic(c.title, c.artist, c.query, c.strict, c.duration);
    EXPECT_EQ(r.accepted, c.accepted) << c.what;
    EXPECT_EQ(r.score, c.score) << c.what;
  }
}

}  // namespace
