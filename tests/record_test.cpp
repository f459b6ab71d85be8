// The record of placed tools (provisioned.json) and the digest of a placed file.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/support.h"
#include "tools/record.h"

namespace {

using namespace testing_support;

TEST(Record, WrittenAndReadBack) {
  tempFolder tmp;
  const placements rec = {{"yt-dlp.exe", {"https://example.test/yt-dlp.exe", digestOf("a")}},
                          {"deno.exe", {"https://example.test/deno.zip", digestOf("b")}}};
  ASSERT_FALSE(writeRecord(tmp.path(), rec));
  const placements back = readRecord(tmp.path());
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back.at("yt-dlp.exe").url, "https://example.test/yt-dlp.exe");
  EXPECT_EQ(back.at("deno.exe").sha256, digestOf("b"));
  // Plain JSON that a person can read, and no temporary file left beside it.
  const auto doc = nlohmann::json::parse(readFile(tmp / "provisioned.json"));
  EXPECT_EQ(doc["deno.exe"]["url"], "https://example.test/deno.zip");
  EXPECT_EQ(listDir(tmp.path()), std::vector<std::string>{"provisioned.json"});
}

TEST(Record, WhatCannotBeReadCountsAsEmpty) {
  const std::string good = digestOf("x");
  const std::string cases[] = {
      "",
      "{not json",
      "[]",
      "\"yt-dlp\"",
      R"({"yt-dlp": "https://example.test/yt-dlp"})",
      R"({"yt-dlp": {"url": 1, "sha256": ")" + good + R"("}})",
      R"({"yt-dlp": {"url": "https://example.test/yt-dlp"}})",
      R"({"yt-dlp": {"url": "https://example.test/yt-dlp", "sha256": "abc"}})",
      R"({"yt-dlp": {"url": "https://example.test/yt-dlp", "sha256": ")" + std::string(64, 'G') +
          R"("}})",
      // One good entry does not make a damaged record trustworthy.
      R"({"deno": {"url": "https://example.test/d", "sha256": ")" + good + R"("}, "yt-dlp": null})",
  };
  for (const std::string& text : cases) {
    tempFolder tmp;
    writeFile(tmp / "provisioned.json", text);
    EXPECT_TRUE(readRecord(tmp.path()).empty()) << text;
  }
  tempFolder tmp;
  EXPECT_TRUE(readRecord(tmp.path()).empty());  // none at all
  makeDir(tmp / "provisioned.json");
  EXPECT_TRUE(readRecord(tmp.path()).empty());  // a folder in its place
}

TEST(Record, FileDigest) {
  tempFolder tmp;
  const std::string big = bigText();
  writeFile(tmp / "f", big);
  const auto d = fileDigest(tmp / "f");
  EXPECT_FALSE(d.err);
  EXPECT_EQ(d.value, digestOf(big));
  EXPECT_TRUE(fileDigest(tmp / "missing").err);
  EXPECT_TRUE(fileDigest(tmp.path()).err);  // a folder is not a file we placed
}

}  // namespace
