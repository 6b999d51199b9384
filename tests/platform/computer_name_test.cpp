// The computer's display name from machine-info and the host name.
#include <gtest/gtest.h>

#include "platform/computer_name.h"

namespace corvak {
namespace {

// Feeds raw machine-info text and host names to the parsers and compares the optional results.
// Quotes and outer blanks are stripped from the pretty name, and an empty, absent or non-UTF-8
// value gives nullopt.
TEST(ComputerName, PrettyNameFromMachineInfo) {
  struct Case {
    const char* text;
    std::optional<std::string> name;
  } cases[] = {
      {"PRETTY_HOSTNAME=\"Ayşe'nin Masası\"\nCHASSIS=desktop\n", "Ayşe'nin Masası"},
      {"PRETTY_HOSTNAME='  Kurgu  '\n", "Kurgu"},
      {"PRETTY_HOSTNAME=Stüdyo\n", "Stüdyo"},
      {"PRETTY_HOSTNAME=\"\"\n", std::nullopt},
      {"CHASSIS=laptop\n", std::nullopt},
      {"PRETTY_HOSTNAME=\xff\xfe\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pretty_hostname_of(c.text), c.name) << c.text;
}

TEST(ComputerName, ShortHostName) {
  EXPECT_EQ(short_hostname_of("kurgu.studyo.example"), std::optional<std::string>("kurgu"));
  EXPECT_EQ(short_hostname_of("kurgu"), std::optional<std::string>("kurgu"));
  // An empty first label counts as no name; the part after the dot does not stand in for it.
  EXPECT_EQ(short_hostname_of(".local"), std::nullopt);
  EXPECT_EQ(short_hostname_of(""), std::nullopt);
  // The result depends on the machine running the test, so only its being non-empty is checked.
  EXPECT_FALSE(computer_display_name("Mac").empty());
}

}  // namespace
}  // namespace corvak
