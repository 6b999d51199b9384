// The free-space rule for a download: 2 GB on top of what comes, the answer
// in whole GB (need rounded up, free rounded down).
#include "platform/download_space.h"

#include <gtest/gtest.h>

#include "runtime/error_text.h"
#include "support/temp_home.h"

namespace corvak {
namespace {

class DownloadSpaceTest : public testing::HomeTest {};

TEST_F(DownloadSpaceTest, TwoGigabytesOnTopOfTheDownload) {
  struct Case {
    std::uint64_t need;
    std::optional<std::uint64_t> free;
    std::optional<std::pair<std::string, std::string>> refused;  // need, free
  };
  const Case cases[] = {
      {1'000'000'000, 2'500'000'000, std::pair<std::string, std::string>{"3", "2"}},
      {1'000'000'000, 3'500'000'000, std::nullopt},
      {1'000'000'000, 3'000'000'000, std::nullopt},  // exactly need + margin
      {1'000'000'001, 2'999'999'999, std::pair<std::string, std::string>{"4", "2"}},
      {0, 0, std::nullopt},
      {1'000'000'000, std::nullopt, std::nullopt},  // unknown free space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.need) + " " + std::to_string(c.free.value_or(0)));
    const auto checked = check_download_space(c.need, c.free);
    if (!c.refused) {
      EXPECT_TRUE(checked.has_value()) << checked.error();
      continue;
    }
    ASSERT_FALSE(checked.has_value());
    EXPECT_EQ(checked.error(),
              error_key_message("error.backend.download_no_space",
                                {{"need", c.refused->first}, {"free", c.refused->second}}));
  }
  EXPECT_NE(log_text().find("indirme için yer yok: 3000000000 bayt gerekiyor, 2500000000 bayt boş"),
            std::string::npos)
      << log_text();
}

}  // namespace
}  // namespace corvak
