#pragma once
// A catalogue file in a test home filled by a real folder scan, as the
// driver finds it at start (header-only).
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <string>

#include "db/catalogue_open.h"
#include "runtime/guarded.h"
#include "scan/folder_scan.h"
#include "support/lavfi.h"
#include "support/temp_dir.h"

namespace corvak::testing {

// Scans `root` into <home>/data/com.nalvoworks.corvak/corvak.db, expects
// `fresh` new clips, then runs `sql` on the catalogue.
inline void scan_into_home_catalogue(const std::filesystem::path& home,
                                     const std::filesystem::path& root, std::size_t fresh,
                                     const std::string& sql) {
  const auto data = home / "data" / "com.nalvoworks.corvak";
  std::filesystem::create_directories(data);
  ScopedEnv data_home("XDG_DATA_HOME", (home / "data").string());
  ScopedEnv state_home("XDG_STATE_HOME", (home / "state").string());
  auto opened = db::open_catalogue(data / "corvak.db");
  ASSERT_TRUE(opened);
  Guarded<db::Connection> catalogue(std::move(*opened));
  db::ConnectionAccess access =
      [&](const std::function<void(db::Connection&)>& body) -> std::expected<void, std::string> {
    auto held = catalogue.lock();
    if (!held) return std::unexpected(held.error());
    body(**held);
    return {};
  };
  scan::ScanRequest request;
  request.root = root;
  auto scanned = scan::scan_folder(access, request);
  ASSERT_TRUE(scanned) << scanned.error();
  ASSERT_EQ(scanned->fresh, fresh);
  auto held = catalogue.lock();
  ASSERT_TRUE(held);
  auto done = (*held)->exec(sql);
  ASSERT_TRUE(done) << done.error().message;
}

// Three lavfi clips made in <home>/media and scanned into the home's
// catalogue, then `sql` run on it.
inline void scan_three_lavfi_clips_into_home(const std::filesystem::path& home,
                                             const std::string& sql) {
  const auto media = home / "media";
  ASSERT_EQ(make_exact_lavfi_clips(media, 3).size(), 3u) << "ffmpeg could not make clips";
  scan_into_home_catalogue(home, media, 3, sql);
}

}  // namespace corvak::testing
