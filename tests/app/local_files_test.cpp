// The local-file scope and Range answers on real files.
#include <gtest/gtest.h>

#include <unistd.h>

#include "app/local_files.h"
#include "support/temp_dir.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {
namespace fs = std::filesystem;
using corvak::testing::TempDir;
using corvak::testing::write_file;

// home, data and card are built from members above them, so the declaration order must stay. The
// catalogue check captures this, so a copied or moved Scope would go on asking the old object.
struct Scope {
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path data = home / ".local/share/com.nalvoworks.corvak";
  fs::path card = root.path() / "media/kart";
  app::LocalFileScope scope;
  Scope() {
    for (const auto& d : {data / "thumbs", data / "yedekler", home / ".ssh",
                          home / ".local/share/keyrings", card}) {
      fs::create_directories(d);
    }
    scope.data_folder = data;
    scope.home = home;
    // The allowed folders come from the data folder but do not include it whole: thumbs is served,
    // while corvak.db beside it is refused.
    scope.allowed_folders = app::cache_folders(data);
    // The comparison is exact, so clip-link.mov can pass only if links are resolved before this is
    // asked.
    scope.is_catalogue_media = [this](const fs::path& p) { return p == card / "A001.mov"; };
    // Larger than the 1,024,000 bytes that one capped answer carries, so the cap shows in the
    // range rows.
    write_file(card / "A001.mov", std::string(3'000'000, 'v'));
    write_file(card / "other.mov", "x");
    write_file(data / "thumbs/1.jpg", "\xFF\xD8\xFFthumb");
    write_file(data / "corvak.db", "db");
    write_file(data / "corvak.db-wal", "wal");
    write_file(data / "yedekler/eski.db", "old");
    write_file(home / ".ssh/id_ed25519", "key");
    write_file(home / ".local/share/keyrings/login.keyring", "k");
  }
};

TEST(LocalFiles, ScopeAllowsOnlyClipsAndCaches) {
  Scope s;
  // Two links in opposite directions: one in an allowed folder leads to a private key, the other
  // outside leads to a clip. The target decides, so the first is refused and the second served.
  fs::create_symlink(s.home / ".ssh/id_ed25519", s.data / "thumbs/link.jpg");
  fs::create_symlink(s.card / "A001.mov", s.root.path() / "clip-link.mov");
  struct Row {
    std::string path;
    int status;
  } rows[] = {
      {(s.card / "A001.mov").string(), 200},
      {(s.root.path() / "clip-link.mov").string(), 200},  // a link to a clip is the clip
      {(s.data / "thumbs/1.jpg").string(), 200},
      {(s.data / "thumbs/missing.jpg").string(), 404},
      {(s.card / "other.mov").string(), 403},  // not in the catalogue
      {(s.data / "corvak.db").string(), 403},
      {(s.data / "corvak.db-wal").string(), 403},
      {(s.data / "yedekler/eski.db").string(), 403},
      {(s.data / "thumbs/../corvak.db").string(), 403},
      {(s.data / "thumbs//..//corvak.db").string(), 403},
      {(s.data / "thumbs/link.jpg").string(), 403},  // a link out of the cache
      {(s.home / ".ssh/id_ed25519").string(), 403},
      {(s.home / ".local/share/keyrings/login.keyring").string(), 403},
      {"/etc/passwd", 403},
      {"relative/path.mov", 403},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(app::plan_local_file(s.scope, row.path, std::nullopt).status, row.status) << row.path;
  }
  EXPECT_EQ(
      app::plan_local_file(s.scope, (s.data / "thumbs/1.jpg").string(), std::nullopt).content_type,
      "image/jpeg");
}

TEST(LocalFiles, RangeAnswers) {
  Scope s;
  const std::string clip = (s.card / "A001.mov").string();
  struct Row {
    std::optional<std::string> header;
    int status;
    std::uint64_t offset, length;
    std::optional<std::string> content_range;
  } rows[] = {
      {std::nullopt, 200, 0, 3'000'000, std::nullopt},
      {"bytes=0-", 206, 0, 1'024'000, "bytes 0-1023999/3000000"},
      {"bytes=100-199", 206, 100, 100, "bytes 100-199/3000000"},
      {"bytes=2999990-", 206, 2'999'990, 10, "bytes 2999990-2999999/3000000"},
      {"bytes=2999990-5000000", 206, 2'999'990, 10, "bytes 2999990-2999999/3000000"},
      {"bytes=-500", 206, 2'999'500, 500, "bytes 2999500-2999999/3000000"},
      {"bytes=3000000-", 416, 0, 0, "bytes */3000000"},
      {"bytes=0-1,5-9", 200, 0, 3'000'000, std::nullopt},  // several ranges: the whole file
      {"items=0-1", 200, 0, 3'000'000, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto plan = app::plan_local_file(s.scope, clip, row.header);
    const std::string label = row.header.value_or("(none)");
    EXPECT_EQ(plan.status, row.status) << label;
    EXPECT_EQ(plan.offset, row.offset) << label;
    EXPECT_EQ(plan.length, row.length) << label;
    EXPECT_EQ(plan.content_range, row.content_range) << label;
  }
  // The streaming endpoint is not capped.
  EXPECT_EQ(app::plan_local_file(s.scope, clip, "bytes=0-", std::nullopt).length, 3'000'000u);
}

}  // namespace
}  // namespace corvak::lib
