#include <gtest/gtest.h>

#include "platform/quote.h"
#include "support/support.h"

namespace {

using testing_support::hardArguments;

// The Microsoft C runtime's splitting of a command line after the program name (the rules of
// msvcrt since 2008): backslashes are literal unless a quote follows; 2n backslashes + quote give
// n backslashes and toggle quoting; 2n+1 give n backslashes and a literal quote; inside quotes
// a doubled quote is a literal quote.
std::vector<std::string> crtSplit(std::string_view line) {
  std::size_t i = 0;
  // Program name: up to white space, or between quotes without escapes.
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') ++i;
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
  }
  std::vector<std::string> out;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    std::string a;
    bool inQuotes = false;
    while (i < line.size()) {
      if (!inQuotes && (line[i] == ' ' || line[i] == '\t')) break;
      std::size_t n = 0;
      while (i < line.size() && line[i] == '\\') ++n, ++i;
      if (i < line.size() && line[i] == '"') {
        a.append(n / 2, '\\');
        if (n % 2 == 1) {
          a += '"';
          ++i;
        } else if (inQuotes && i + 1 < line.size() && line[i + 1] == '"') {
          a += '"';
          i += 2;
        } else {
          inQuotes = !inQuotes;
          ++i;
        }
        continue;
      }
      a.append(n, '\\');
      if (i < line.size() && !(!inQuotes && (line[i] == ' ' || line[i] == '\t'))) a += line[i++];
    }
    out.push_back(std::move(a));
  }
  return out;
}

TEST(Quote, EveryArgumentSurvivesTheRuntimesSplitting) {
  const std::string line = quote::commandLine("C:\\Tools Folder\\yt-dlp.exe", hardArguments);
  EXPECT_EQ(crtSplit(line), hardArguments) << line;
  for (const std::string& a : hardArguments)
    EXPECT_EQ(crtSplit("x " + quote::arg(a)), std::vector{a});
}

TEST(Quote, QuotesOnlyWhenNeeded) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},     {"", "\"\""},
      {"a b", "\"a b\""},     {"back\\slash", "back\\slash"},
      {"a\"b", "\"a\\\"b\""}, {"end\\ x\\", "\"end\\ x\\\\\""},
      {"100%", "100%"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote::arg(c.in), c.out) << c.in;
  EXPECT_EQ(quote::commandLine("C:\\a b\\p.exe", {}), "\"C:\\a b\\p.exe\"");
  EXPECT_EQ(quote::commandLine("C:\\ab\\p.exe", {"x"}), "C:\\ab\\p.exe x");
}

TEST(Quote, BatchFilesAreRecognisedByExtension) {
  EXPECT_TRUE(quote::isBatchFile("C:\\t\\yt-dlp.cmd"));
  EXPECT_TRUE(quote::isBatchFile("C:\\t\\YT-DLP.BAT"));
  EXPECT_FALSE(quote::isBatchFile("C:\\t\\yt-dlp.exe"));
  EXPECT_FALSE(quote::isBatchFile("C:\\t\\cmd"));
}

TEST(Quote, BatchLineKeepsShellCharactersInsideQuotesAndNeutralisesPercent) {
  auto r = quote::batchCommandLine("cmd.exe", "C:\\t x\\yt-dlp.cmd",
                                   {"--flag", "a&b", "say \"hi\"", "50%", "", "dir\\"});
  ASSERT_FALSE(r.err) << r.err.text;
  EXPECT_EQ(r.value,
            "cmd.exe /e:ON /v:OFF /d /c \"\"C:\\t x\\yt-dlp.cmd\" --flag \"a&b\" "
            "\"say \"\"hi\"\"\" \"50%%cd:~,%\" \"\" \"dir\\\\\"\"");
  // Outside the leading "cmd.exe /c ", the quotes balance, so nothing escapes cmd's quoting.
  const std::string rest = r.value.substr(r.value.find("/c ") + 3);
  std::size_t quotes = 0;
  for (char c : rest) quotes += c == '"';
  EXPECT_EQ(quotes % 2, 0u);
}

TEST(Quote, BatchLineRefusesWhatCmdCannotCarry) {
  EXPECT_TRUE(quote::batchCommandLine("cmd.exe", "C:\\t\\a.cmd", {"two\nlines"}).err);
  EXPECT_TRUE(quote::batchCommandLine("cmd.exe", "C:\\t\\a.cmd", {"cr\r"}).err);
  EXPECT_TRUE(quote::batchCommandLine("cmd.exe", "C:\\t\\a\".cmd", {}).err);
  EXPECT_FALSE(quote::batchCommandLine("cmd.exe", "C:\\t\\a.cmd", {"ok"}).err);
}

}  // namespace
