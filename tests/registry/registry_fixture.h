// The registry tests' fixture: a fresh temporary directory per test with
// ZORUDA2_REGISTRY pointing at a file in it, and a query that checks the
// bytes around what it reads.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/registry.h"
#include "tests/support/capture.h"

namespace registry_test {

using Bytes = std::vector<uint8_t>;
using namespace std::string_literals;

const char HEADER[] = "Windows Registry Editor Version 5.00\n\n";
const char KEY[] = "SOFTWARE\\Orvento\\Quazel\\Interfaces\\qzsim";
const char SECTION[] = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Orvento\\Quazel\\Interfaces\\qzsim]\n";

inline Bytes Text(const std::string &text) {
  Bytes b(text.begin(), text.end());
  b.push_back(0);
  return b;
}

struct Query {
  bool keyOpened = false;
  bool ok = false;
  uint32_t size = 0; // as returned in *size
  Bytes bytes;       // the stored bytes when ok
  std::string warnings;
};

class RegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "registry-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = dir_ + "/registry.reg";
    setenv("ZORUDA2_REGISTRY", file_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("ZORUDA2_REGISTRY");
    std::filesystem::remove_all(dir_);
  }

  void Write(const std::string &content) {
    std::ofstream(file_, std::ios::binary | std::ios::trunc) << content;
  }

  // Opens the key, queries one value into a buffer of the given capacity and
  // closes the key. Checks on the way that nothing is written past the
  // capacity, nothing at all on failure, and nothing to standard output.
  Query Get(const char *key, const char *value, uint32_t capacity = 256) {
    Query q;
    FdCapture out(STDOUT_FILENO);
    FdCapture err(STDERR_FILENO);
    RegistryKey k = RegistryOpenKey(key);
    q.warnings = err.Finish();
    q.keyOpened = k != NO_REGISTRY_KEY;
    if (q.keyOpened) {
      const uint8_t canary = 0xA5;
      Bytes buffer(capacity + 16, canary);
      FdCapture queryErr(STDERR_FILENO);
      q.size = capacity;
      q.ok = RegistryQueryValue(k, value, buffer.data(), &q.size);
      EXPECT_EQ(queryErr.Finish(), "") << "a query repeats no warning";
      RegistryCloseKey(k);
      size_t written = q.ok ? q.size : 0;
      if (q.ok) {
        EXPECT_LE(q.size, capacity);
        q.bytes.assign(buffer.begin(), buffer.begin() + std::min<size_t>(q.size, capacity));
      }
      for (size_t i = written; i < buffer.size(); ++i)
        if (buffer[i] != canary) {
          ADD_FAILURE() << "byte " << i << " written beyond the stored bytes";
          break;
        }
    }
    EXPECT_EQ(out.Finish(), "") << "standard output stays untouched";
    return q;
  }

  Query GetValue(const char *value, uint32_t capacity = 256) { return Get(KEY, value, capacity); }

  std::string dir_;
  std::string file_;
};

} // namespace registry_test
