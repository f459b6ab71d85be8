// Archives, digests and file modes for the provisioning tests.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <random>

#include "platform/digest.h"
#include "support/support.h"

namespace testing_support {

// Builds a real archive with the entries in the given (central-directory) order.
void makeZip(const std::string& path, const std::vector<zipEntry>& entries) {
  int err = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_NE(za, nullptr);
  for (const zipEntry& e : entries) {
    zip_source_t* src = zip_source_buffer(za, e.content.data(), e.content.size(), 0);
    ASSERT_NE(src, nullptr);
    const zip_int64_t idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
    ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(za);
    zip_set_file_compression(za, static_cast<zip_uint64_t>(idx),
                             e.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
  }
  ASSERT_EQ(zip_close(za), 0);
}

// Flips one byte inside a stored entry's data, so its CRC-32 no longer matches.
void corrupt(const std::string& path, const std::string& marker) {
  std::string bytes = readFile(path);
  const std::size_t at = bytes.find(marker);
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 0x20;
  writeFile(path, bytes);
}

std::string bigText() {
  std::string s;
  for (int i = 0; s.size() < 300000; ++i) s += "frame " + std::to_string(i) + "\n";
  return s;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::string digestOf(const std::string& s) {
  plat::sha256 h;
  h.update(s.data(), s.size());
  return h.hex();
}

bool isExecutable(const std::string& path) {
#ifdef _WIN32
  return fileExists(path);  // being an .exe is what makes a file runnable there
#else
  namespace fs = std::filesystem;
  const fs::perms p = fs::status(path).permissions();
  const fs::perms all = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  return (p & all) == all;
#endif
}

std::string randomBody(std::size_t n) {
  std::mt19937 gen(42);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

}  // namespace testing_support
