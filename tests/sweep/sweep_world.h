#pragma once
// The volumes, home and driver of one run of the hang sweep: a card and two
// shares (a target and a backup), each its own hanging test volume over a
// folder of its own, made anew for every run at the same places, so that a
// catalogue made once is valid in every run.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/driver_session.h"
#include "support/hang_fs.h"
#include "support/mounts.h"
#include "support/temp_dir.h"

namespace corvak::testing {

// The volumes a road can hang, by the names the app gives them.
enum class Vol { card, nas, yedek };
inline const char* name_of(Vol v) {
  switch (v) {
    case Vol::card:
      return "KART";
    case Vol::nas:
      return "NAS";
    case Vol::yedek:
      return "YEDEK";
  }
  return "?";
}
inline const std::vector<Vol>& all_volumes() {
  static const std::vector<Vol> all{Vol::card, Vol::nas, Vol::yedek};
  return all;
}

class SweepWorld {
 public:
  explicit SweepWorld(const std::filesystem::path& base) : base_(base) {}

  std::filesystem::path media() const { return base_ / "media"; }
  // Where each volume is seen by the app, and the folder it serves (the
  // test's own looks go there, never through a volume that may hang).
  // The card lies outside the media root, as the hung-volume tests place
  // their cards: a volume there without an identity is one a resumed job
  // may take for the same.
  // For the volume lists it lies in the media root, where a volume is listed.
  std::filesystem::path at(Vol v) const {
    if (v == Vol::card) return (card_in_media_ ? media() : base_ / "cards") / name_of(v);
    return base_ / "shares" / name_of(v);
  }
  std::filesystem::path behind(Vol v) const { return base_ / "backing" / name_of(v); }
  std::filesystem::path behind(const std::filesystem::path& on_volume) const {
    for (Vol v : all_volumes()) {
      const auto rel = on_volume.lexically_relative(at(v));
      if (!rel.empty() && *rel.begin() != "..") return behind(v) / rel;
    }
    return on_volume;
  }
  // A volume that can clone files, for the link export: no test volume can
  // (a clone never reaches a FUSE server: the kernel answers it "not
  // supported", as a share without clones does), so it is a btrfs image,
  // which never hangs. It is not behind anything: the test looks at it
  // directly.
  std::filesystem::path cloning() const { return base_ / "shares" / "KLON"; }
  std::filesystem::path home() const { return base_ / "home"; }
  // Where the logs of failed runs are kept (CORVAK_SWEEP_KEEP, else beside
  // the runs' folders).
  std::filesystem::path failures() const {
    if (const char* keep = std::getenv("CORVAK_SWEEP_KEEP"); keep && *keep) return keep;
    return base_ / "failures";
  }

  // Fresh folders behind the volumes (the card's a copy of `card`, the
  // shares' of `shares` when given) and a fresh home (a copy of `home` when
  // given); then every volume mounted. With `cloning_clips`, the cloning
  // volume holds a fresh copy of them (it is made once and kept, so that
  // its identity stays the one a catalogue made once knows). False, with
  // the reason, when a volume is not mounted.
  bool make(const std::filesystem::path& card, const std::filesystem::path& home,
            const std::map<Vol, std::filesystem::path>& shares, std::string& why,
            bool card_in_media = false, const std::filesystem::path& cloning_clips = {}) {
    end();
    card_in_media_ = card_in_media;
    std::error_code ec;
    std::filesystem::remove_all(base_ / "backing", ec);
    std::filesystem::remove_all(this->home(), ec);
    for (Vol v : all_volumes()) std::filesystem::create_directories(behind(v));
    const auto copy_into = [](const std::filesystem::path& from, const std::filesystem::path& to) {
      std::error_code e;
      if (!from.empty())
        std::filesystem::copy(from, to, std::filesystem::copy_options::recursive, e);
    };
    copy_into(card, behind(Vol::card));
    for (const auto& [v, from] : shares) copy_into(from, behind(v));
    std::filesystem::create_directories(this->home());
    copy_into(home, this->home());
    if (!cloning_clips.empty()) {
      if (!cloning_) {
        // A link asks for the export's margin of free space too (2 GB); the
        // image is sparse.
        cloning_ = std::make_unique<ImageMount>("btrfs", "-q -f", cloning(), "4G");
        if (!cloning_->mounted()) {
          why = "the cloning volume: " + cloning_->why_not();
          cloning_.reset();
          return false;
        }
      }
      for (const auto& entry : std::filesystem::directory_iterator(cloning()))
        std::filesystem::remove_all(entry.path(), ec);
      copy_into(cloning_clips, cloning());
    }
    for (Vol v : all_volumes()) {
      HangFs::Options options;
      // Shares to the app: a network file system's type.
      if (v != Vol::card)
        options.mount_options = {"subtype=sshfs", "fsname=sweep:" + std::string(name_of(v))};
      volumes_[v] = std::make_unique<HangFs>(behind(v), at(v), options);
      if (!volumes_[v]->mounted()) {
        why = volumes_[v]->why_not();
        return false;
      }
    }
    return true;
  }

  HangFs& volume(Vol v) { return *volumes_.at(v); }

  DriverSession& start_driver(std::chrono::milliseconds stall) {
    driver_ = std::make_unique<DriverSession>(
        home(), "CORVAK_TEST_READER_STALL_MS=" + std::to_string(stall.count()) +
                    " CORVAK_TEST_MEDIA_ROOT='" + media().string() + "'");
    return *driver_;
  }
  DriverSession& driver() { return *driver_; }
  pid_t driver_pid() const {
    const std::string text = read_file(home() / "session.pid");
    return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
  }

  // Everything goes on, the driver ends, the volumes are let go.
  void end() {
    for (auto& [v, volume] : volumes_)
      if (volume) volume->release();
    driver_.reset();
    volumes_.clear();
  }
  ~SweepWorld() { end(); }
  void end_cloning() { cloning_.reset(); }

  // The catalogue's clip ids, in path order.
  std::vector<std::int64_t> clip_ids() const {
    std::vector<std::int64_t> ids;
    sqlite3* db = nullptr;
    const auto file = home() / "data" / "com.nalvoworks.corvak" / "corvak.db";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT id FROM files ORDER BY path", -1, &st, nullptr) ==
          SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) ids.push_back(sqlite3_column_int64(st, 0));
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return ids;
  }

 private:
  std::filesystem::path base_;
  bool card_in_media_ = false;
  std::map<Vol, std::unique_ptr<HangFs>> volumes_;
  std::unique_ptr<ImageMount> cloning_;
  std::unique_ptr<DriverSession> driver_;
};

}  // namespace corvak::testing
