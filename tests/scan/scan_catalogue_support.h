#pragma once
// A migrated catalogue in a temporary home, reached through a lock the way
// the scan reaches the application's connection.
#include <gtest/gtest.h>

#include <optional>

#include "db/catalogue_open.h"
#include "db/connection_access.h"
#include "runtime/guarded.h"
#include "scan/media_probe.h"
#include "support/temp_dir.h"

namespace corvak::testing {

class ScanCatalogue {
 public:
  ScanCatalogue()
      : data_("XDG_DATA_HOME", home_.path().string()),
        state_("XDG_STATE_HOME", home_.path().string()) {
    auto opened = db::open_catalogue(home_.path() / "corvak.db");
    EXPECT_TRUE(opened);
    if (opened) db_.emplace(std::move(*opened));
  }
  db::ConnectionAccess access() { return db::guarded_access(*db_); }
  db::Connection& db() { return **db_->lock(); }
  std::int64_t count(const std::string& sql) { return db().query_int64(sql).value_or(-1); }

 private:
  TempDir home_;
  ScopedEnv data_, state_;
  std::optional<Guarded<db::Connection>> db_;
};

// A complete probe without running ffprobe.
inline scan::MediaProbe fake_probe(const std::filesystem::path&) {
  scan::MediaProbe p;
  p.duration_ms = 1000;
  p.width = 320;
  p.height = 240;
  p.rotation = 0;
  p.fps = 25;
  p.kare_hizi_degisken = scan::FrameRateKind::Constant;
  p.codec = "h264";
  return p;
}

}  // namespace corvak::testing
