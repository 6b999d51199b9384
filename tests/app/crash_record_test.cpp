// What a panic leaves for the next start: the hook's own record writer, with
// no services lent, puts a scrubbed crash record in the log folder.
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/crash_record.h"
#include "app/panic_hook.h"
#include "support/temp_dir.h"

namespace {

using namespace corvak;
using corvak::testing::TempHome;

TEST(PanicRecord, AnEscapingExceptionLeavesARecordForTheNextStart) {
  TempHome home;
  app::panic_detail::reset_for_tests();
  const std::string mail = "ali@example.com";
  EXPECT_FALSE(app::run_catching_panic([&] { throw std::runtime_error("bozuldu " + mail); }));

  const std::string text = corvak::testing::read_file(app::crash_report_path());
  ASSERT_FALSE(text.empty()) << app::crash_report_path();
  const auto record = nlohmann::json::parse(text);
  EXPECT_EQ(record["tur"], "crash");
  EXPECT_EQ(record["metin"], "iç hata (panik): bozuldu <e-posta>");
  EXPECT_EQ(record["surum"], "0.9.1");
  EXPECT_TRUE(record["macos_surumu"].get<std::string>().starts_with("Linux")) << text;
  EXPECT_TRUE(record["gunluk_ozeti"].get<std::string>().starts_with("Panik konumu: ")) << text;

  const auto offered = app::check_crash_report();
  ASSERT_TRUE(offered.has_value());
  EXPECT_EQ(offered->surum, "0.9.1") << "a record of this build is not an old one";
}

}  // namespace
