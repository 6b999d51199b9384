// Searching inside a clip whose card hangs (corvak-test-hangfs, a 3 s stall
// limit, through corvak-driver): whether the card hangs at the look at the
// clip or while the text reader reads it, the search answers in time with
// the marks stored before, names the field it could not search as the card
// not answering, and a field asked alone says so. The reading left behind
// stores nothing once the card answers again.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "runtime/error_text.h"
#include "support/driver_run.h"
#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::DriverSession;
using testing::HangFs;
using testing::TempDir;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kStallLimit = 3s;

struct HungAt {
  const char* name;
  const char* kind;
  const char* thread;  // glob of the requesting thread's name; empty: any
};

void PrintTo(const HungAt& at, std::ostream* out) { *out << at.name; }

class HungCardSearch : public ::testing::TestWithParam<HungAt> {
 protected:
  void SetUp() override {
    fs::create_directories(card_files_.path() / "DCIM");
    ASSERT_TRUE(testing::make_lavfi_clip(card_files_.path() / "DCIM" / "C100.MOV", "testsrc2", 2));
    card_ = std::make_unique<HangFs>(card_files_.path(), mounts_.path() / "card");
    if (!card_->mounted()) GTEST_SKIP() << card_->why_not();
    driver_ = std::make_unique<DriverSession>(home_.path(),
                                              "CORVAK_DRIVER_SQL=1 CORVAK_TEST_READER_STALL_MS=" +
                                                  std::to_string(kStallLimit.count() * 1000));
    ASSERT_TRUE(driver_->started());
    // Speech was transcribed before; the screen text was never read, and
    // only the text reader is there to read it.
    sql("INSERT INTO files (id, path, file_name, size, duration_ms, created_at) VALUES (1, '" +
        (*card_ / "DCIM/C100.MOV").string() +
        "', 'C100.MOV', 1, 2000, 1);"
        "INSERT INTO moments (file_id, start_ms, kind, text, source, model) VALUES (1, 500, "
        "'transcript', 'deniz kenarında', 'ai', 'whisper@turbo-b3-s4');"
        "INSERT OR REPLACE INTO settings (key, value) VALUES ('plugin.visual.enabled', '0'), "
        "('plugin.text.enabled', '1'), ('plugin.speech.enabled', '1')");
  }

  void TearDown() override {
    if (card_) card_->release();
    if (driver_) EXPECT_EQ(driver_->close(), 0);
  }

  void sql(const std::string& text) {
    const int id = next_++;
    driver_->send({{"id", id}, {"sql", text}});
    ASSERT_TRUE(driver_->answer(id).contains("ok")) << text << driver_->log();
  }
  std::int64_t count(const std::string& query) const {
    auto db = db::Connection::open(testing::driver_data_dir(home_.path()) / "corvak.db",
                                   db::OpenMode::ReadOnly);
    return db ? db->query_int64(query).value_or(-1) : -1;
  }
  int send_search(const json& args) {
    const int id = next_++;
    driver_->send({{"id", id}, {"cmd", "klipte_ara"}, {"args", args}});
    return id;
  }

  TempDir home_, card_files_, mounts_;
  std::unique_ptr<HangFs> card_;  // released and unmounted before the folders go
  std::unique_ptr<DriverSession> driver_;
  int next_ = 1;
};

TEST_P(HungCardSearch, StoredMarksAnswerInTimeAndNothingLeftBehindIsStored) {
  const std::string silent = error_key_message("makine.yanit_vermiyor", {{"kart", "card"}});
  ASSERT_TRUE(card_->hang_on(GetParam().kind, "=/DCIM/C100.MOV", GetParam().thread));
  const int search = send_search({{"id", 1}, {"sorgu", "deniz"}, {"istek", 2}});
  ASSERT_TRUE(card_->wait_held(30s)) << "the clip was never asked for" << driver_->log();
  const auto held = Clock::now();
  const json answer = driver_->answer(search, kStallLimit + 10s);
  EXPECT_LE(Clock::now() - held, kStallLimit + 3s) << answer.dump();
  ASSERT_TRUE(answer.contains("ok")) << answer.dump() << driver_->log();
  EXPECT_EQ(answer["ok"]["isaretler"],
            json::parse(R"([{"ms":500,"skor":1.0,"kanit":"deniz kenarında","yaklasik":false,)"
                        R"("kanal":"konusma"}])"));
  EXPECT_EQ(answer["ok"]["aranamayan"], (json::array({{{"kanal", "yazi"}, {"sebep", silent}}})));

  // The field asked alone, while the card still hangs: at once.
  const auto asked = Clock::now();
  const json alone = driver_->answer(send_search({{"id", 1}, {"sorgu", "deniz"}, {"alan", "yazi"}}),
                                     kStallLimit + 10s);
  EXPECT_EQ(alone.value("err", ""), silent) << alone.dump();
  EXPECT_LE(Clock::now() - asked, 1s);

  // The reading left behind goes on once the card answers, and keeps nothing.
  ASSERT_TRUE(card_->release());
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(count("SELECT COUNT(*) FROM moments WHERE kind = 'ocr'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM yazi_cozumu"), 0);
}

INSTANTIATE_TEST_SUITE_P(Calls, HungCardSearch,
                         ::testing::Values(HungAt{"ClipLooked", "getattr", ""},
                                           HungAt{"ClipRead", "read", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corvak
