// The user's stop of an export to a target and a backup in the middle of a
// large clip: the copy to both stops with the answer, neither copy takes its
// final name later, and what the stopped copy might still verify is recorded
// by no job, least of all by the export that runs next. The backup is a FUSE
// view of a tmpfs, slow enough that the stop comes mid-file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "komut/katalog/imported_clips.h"
#include "support/driver_session.h"
#include "support/export_args.h"
#include "support/fuse_view.h"
#include "support/lavfi.h"
#include "support/mounts.h"
#include "support/offload_tree.h"
#include "support/temp_dir.h"
#include "transfer/hung_volume_checks.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using katalog::testing::request;
using namespace std::chrono_literals;

constexpr std::size_t kLargePad = std::size_t{1} << 30;
constexpr std::uintmax_t kStopAfterBytes = 64u << 20;

// Size of every file below the folder, temporary copies included.
std::map<fs::path, std::uintmax_t> sizes_below(const fs::path& folder) {
  std::map<fs::path, std::uintmax_t> sizes;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec)) continue;
    const auto size = it->file_size(size_ec);
    if (!size_ec) sizes[it->path()] = size;
  }
  return sizes;
}

class StoppedDualExport : public katalog::testing::ImportedClipsTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the targets are real mounts: needs root";
    const fs::path card = home_.path() / "kart";
    fs::create_directories(card);
    large_ = card / "A-BUYUK.MP4";
    ASSERT_TRUE(testing::make_padded_clip(large_, 0, kLargePad));
    for (int i = 1; i <= 2; ++i)
      ASSERT_TRUE(testing::make_padded_clip(card / ("K" + std::to_string(i) + ".MP4"), i));
    const auto imported = home_.run(
        {request(1, "import_batch", {{"kokler", json::array({{{"path", card.string()}}})}})});
    ASSERT_TRUE(imported.answer(1).contains("ok")) << imported.answer(1).dump() << imported.log;
    for (const auto& row : rows("SELECT id FROM files ORDER BY path"))
      ids_.push_back(std::stoll(row));
    ASSERT_EQ(ids_.size(), 3u);
    // Room for the clip and the margin the export's space check keeps.
    target_ = std::make_unique<testing::TmpfsMount>("4g");
    backup_files_ = std::make_unique<testing::TmpfsMount>("4g");
    ASSERT_TRUE(target_->mounted() && backup_files_->mounted());
    backup_ = std::make_unique<testing::FuseView>(backup_files_->path(), work_.path() / "YEDEK");
    if (!backup_->mounted()) GTEST_SKIP() << backup_->why_not();
  }

  // The first export's copies of the large clip, both targets, temporary
  // copies included (the backup's looked at beside its view).
  std::map<fs::path, std::uintmax_t> first_export_files() const {
    auto sizes = sizes_below(*target_ / "bir");
    sizes.merge(sizes_below(backup_files_->path() / "bir"));
    return sizes;
  }
  bool large_clip_placed() const {
    const std::string name = large_.filename().string();
    return testing::final_files(*target_ / "bir" / "Teslim").contains(name) ||
           testing::final_files(backup_files_->path() / "bir" / "Teslim").contains(name);
  }

  testing::TempDir work_;
  fs::path large_;
  std::vector<std::int64_t> ids_;
  std::unique_ptr<testing::TmpfsMount> target_, backup_files_;
  std::unique_ptr<testing::FuseView> backup_;
};

TEST_F(StoppedDualExport, AStopMidFileEndsBothCopiesAndTheNextExportRecordsNothingOfIt) {
  const fs::path gate = work_.path() / "son";
  testing::DriverSession session(home_.path(),
                                 "CORVAK_TEST_EXPORT_END_GATE='" + gate.string() + "'");
  ASSERT_TRUE(session.started());
  session.send(
      request(91, "export_apply",
              testing::export_apply_args({ids_[0]}, *target_ / "bir", testing::export_rules(),
                                         (*backup_ / "bir").string())));
  ASSERT_TRUE(testing::holds_within(300s, [&] {
    for (const auto& [path, size] : first_export_files())
      if (size >= kStopAfterBytes) return true;
    return !session.answer(91, 0ms).is_null();
  }));
  ASSERT_TRUE(session.answer(91, 0ms).is_null())
      << "the export ended before it could be stopped: " << session.answer(91, 0ms).dump();
  const auto row = testing::job_row_id(session, "disa_aktarma");
  ASSERT_TRUE(row) << "no export row in the machine state";
  const auto asked = Clock::now();
  EXPECT_EQ(session.call(1, "aktarma_birak", {{"id", *row}}).value("ok", json()), "uygulandi");
  const json stopped = session.answer(91, 60s);
  const auto answered = Clock::now();
  ASSERT_TRUE(stopped.contains("ok")) << stopped.dump() << session.log();
  EXPECT_LT(answered - asked, 3s) << testing::ms_of(answered - asked) << " ms after the stop";
  EXPECT_EQ(stopped["ok"]["durduruldu"], true) << stopped.dump();
  EXPECT_EQ(stopped["ok"].value("kopan_birim", json()), nullptr) << stopped.dump();

  // The next export runs meanwhile and is held live at its end.
  std::ofstream(gate).put('\n');
  session.send(request(92, "export_apply",
                       testing::export_apply_args({ids_[1], ids_[2]}, *target_ / "iki")));

  // From 3 s after the answer on, no copy of the stopped export grows, and
  // none takes its final name, for as long as the whole copy would take.
  std::map<fs::path, std::uintmax_t> settled;
  for (const auto until = answered + 18s; Clock::now() < until;
       std::this_thread::sleep_for(100ms)) {
    const auto now = first_export_files();
    EXPECT_FALSE(large_clip_placed())
        << testing::ms_of(Clock::now() - answered) << " ms after the answer";
    if (Clock::now() < answered + 3s) {
      settled = now;
      continue;
    }
    for (const auto& [path, size] : now) {
      const auto before = settled.find(path);
      EXPECT_TRUE(before != settled.end() && size <= before->second)
          << path << " grew to " << size << " bytes, " << testing::ms_of(Clock::now() - answered)
          << " ms after the answer";
    }
    if (HasFailure()) break;
  }

  ASSERT_TRUE(testing::holds_within(120s, [&] { return fs::exists(gate.string() + ".reached"); }))
      << session.answer(92, 0ms).dump() << session.log();
  const std::string large = large_.filename().string();
  std::error_code ec;
  for (const auto& journal : fs::directory_iterator(home_.data() / "aktarim-isleri", ec)) {
    std::istringstream lines(testing::read_file(journal.path()));
    for (std::string line; std::getline(lines, line);) {
      const bool record = line.find(R"("t":"dosya")") != std::string::npos ||
                          line.find(R"("t":"yedek")") != std::string::npos;
      EXPECT_FALSE(record && line.find(large) != std::string::npos)
          << journal.path() << ": " << line;
    }
  }
  fs::remove(gate);
  const json next = session.answer(92, 120s);
  ASSERT_TRUE(next.contains("ok")) << next.dump() << session.log();
  EXPECT_EQ(next["ok"]["moved"], 2) << next.dump();
  for (const auto& generation : testing::manifests(*target_ / "iki" / "Teslim"))
    EXPECT_EQ(testing::read_file(generation).find(large), std::string::npos) << generation;
  EXPECT_FALSE(large_clip_placed());
  EXPECT_EQ(session.close(), 0) << session.log();
}

}  // namespace
}  // namespace corvak
