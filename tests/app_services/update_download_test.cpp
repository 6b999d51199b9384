// Which counter a failed update step adds to.
#include <gtest/gtest.h>

#include "app_services/update_download.h"

namespace {

TEST(UpdateFailureTail, TheFirstUpdateKeyNamesTheCounter) {
  // The tail begins after the first "updates." and ends at a character that is not allowed, so the
  // capital D leaves just "error_". It is cut at 32 characters: "error_" has 6, which leaves 26 of
  // the 40 x. Texts without such a key give "diger", except a plain word like "ulasilamadi", which
  // stays as it is.
  const struct {
    std::string text;
    std::string tail;
  } rows[] = {
      {R"(corvak:error:{"key":"updates.error_bad_package"})", "error_bad_package"},
      {"updates.error_busy then updates.error_install", "error_busy"},
      {"updates.error_" + std::string(40, 'x'), "error_" + std::string(26, 'x')},
      {"updates.error_Download", "error_"},
      {"ulasilamadi", "ulasilamadi"},
      {" ulasilamadi", "diger"},
      {R"(corvak:error:{"key":"error.backend.download_failed"})", "diger"},
      {"poisoned lock: another task failed inside", "diger"},
  };
  for (const auto& row : rows)
    EXPECT_EQ(corvak::app_services::update_failure_tail(row.text), row.tail) << row.text;
}

}  // namespace
