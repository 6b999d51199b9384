#pragma once
// Shared by the language tests: sets from codes, and a private home whose
// user defaults and locale variables a test controls.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>

#include "dil_kaydi/language_table.h"

namespace corvak::testing_support {

inline LanguageSet langs(std::initializer_list<std::string_view> codes) {
  LanguageSet set;
  for (std::string_view code : codes) {
    const auto index = parse_language_code(code);
    EXPECT_TRUE(index.has_value()) << code;
    if (index) set.insert(*index);
  }
  return set;
}

// Points HOME and XDG_CONFIG_HOME at a fresh folder and clears the locale
// variables, so nothing of the real user leaks into a test.
class PrivateHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/corvak-dil-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) unsetenv(name);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void write_defaults(std::string_view json) {
    const auto file = root_ / "config" / "corvak" / "defaults.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << json;
  }

  std::filesystem::path root_;
};

}  // namespace corvak::testing_support
