// Which pages may call commands, decided without a window.
#include <gtest/gtest.h>

#include "host/host_internal.h"

namespace corvak::host {
namespace {

TEST(Bridge, OnlyTheMainWindowShowingOurOwnPageMayCallCommands) {
  struct Case {
    const char* label;
    const char* uri;
    bool accepted;
  };
  const Case cases[] = {
      {"main", "corvak://localhost/index.html", true},
      {"main", "corvak://localhost/kilavuz/index.html", true},
      {"kilavuz", "corvak://localhost/kilavuz/index.html", false},
      {"kilavuz", "corvak://localhost/index.html", false},
      {"", "corvak://localhost/index.html", false},
      {"main", "about:blank", false},
      {"main", "", false},
      {"main", "corvak://localhost", false},
      {"main", "corvak://localhost.example.org/index.html", false},
      {"main", "corvak://localhostx/index.html", false},
      {"main", "https://corvak.app/index.html", false},
      {"main", "asset://localhost/index.html", false},
      {"main", "data:text/html,corvak://localhost/", false},
      {"Main", "corvak://localhost/index.html", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(accepts_commands_from(c.label, c.uri), c.accepted) << c.label << " " << c.uri;
}

}  // namespace
}  // namespace corvak::host
