// The incoming-media ledger on disk: what loads, what is refused and kept
// aside, and what a save leaves behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gelen_medya/ledger.h"
#include "support/temp_dir.h"

namespace corvak::gelen_medya {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(IncomingLedger, ReadsOnlyWholeValidLedgers) {
  // Surrounding whitespace and unknown keys are accepted. A repeated key is refused at the top
  // level and inside an entry alike, and so are a missing field, a surum of 256, a negative boyut
  // and trailing text. The adaylar row lacks bulundu; its negative mtime is no fault in itself,
  // since the round trip below loads -86400.
  const struct {
    const char* bytes;
    bool valid;
  } cases[] = {
      {"{}", true},
      {" {\"surum\":3,\"extra\":[1]} \n", true},
      {R"({"kaynaklar":[{"yol":"/a","eklendi":1}],"kaynaklar":[]})", false},
      {R"({"kaynaklar":[{"yol":"/a"}]})", false},
      {R"({"surum":256})", false},
      {R"({"bilinen":{"/a/x.mp4":{"boyut":-1,"mtime":0}}})", false},
      {R"({"adaylar":{"/a/x.mp4":{"yol":"/a/x.mp4","kaynak":"/a","boyut":1,"mtime":-5}}})", false},
      {"{} x", false},
      {R"({"bilinen":{"/a":{"boyut":1,"mtime":2,"mtime":3}}})", false},
      {"{", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_incoming_ledger(c.bytes).has_value(), c.valid) << c.bytes;
  const auto empty = parse_incoming_ledger("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Defter{});
  EXPECT_EQ(empty->surum, 1);
}

TEST(IncomingLedger, SavesAndLoadsBackWithoutATemporaryFile) {
  TempDir dir;
  const fs::path ledger = incoming_ledger_path(dir.path());
  Defter defter;
  defter.surum = 3;
  defter.kaynaklar = {{"/media/a", 1700000000}, {"/home/u/Gelen", 0}};
  // A negative mtime is a file time before 1970, here by exactly one day, and has to survive the
  // round trip.
  defter.bilinen["/media/a/x.mp4"] = {10, -86400};
  defter.adaylar["/media/a/x.mp4"] = {"/media/a/x.mp4", "/media/a", 10, -86400, 1700000001};
  ASSERT_TRUE(save_incoming_ledger(ledger, defter));
  EXPECT_FALSE(fs::exists(dir.path() / "gelen-medya.json.tmp"));
  EXPECT_EQ(load_incoming_ledger(ledger), defter);
  // Pins the key order and the compact form byte for byte; starts_with leaves open what follows
  // the closing brace.
  EXPECT_TRUE(read_file(ledger).starts_with(
      R"({"surum":3,"kaynaklar":[{"yol":"/media/a","eklendi":1700000000},{"yol":"/home/u/Gelen","eklendi":0}],"bilinen":{"/media/a/x.mp4":{"boyut":10,"mtime":-86400}},"adaylar":{"/media/a/x.mp4":{"yol":"/media/a/x.mp4","kaynak":"/media/a","boyut":10,"mtime":-86400,"bulundu":1700000001}}})"));
}

TEST(IncomingLedger, ATornLedgerIsKeptAsideNotLost) {
  TempDir dir;
  const fs::path ledger = incoming_ledger_path(dir.path());
  EXPECT_EQ(load_incoming_ledger(ledger), Defter{});  // none yet: empty, nothing kept aside
  // The text stops in the middle of a key, as a write cut off halfway would leave it.
  write_file(ledger, R"({"kaynaklar":[{"yol":"/media/a","ekle)");
  EXPECT_EQ(load_incoming_ledger(ledger), Defter{});
  // The damaged file has left the ledger's own path, so a later save can't overwrite its bytes.
  EXPECT_FALSE(fs::exists(ledger));
  int aside = 0;
  // The loop covers the whole directory, so any file other than the single one kept aside fails
  // the test.
  for (const auto& e : fs::directory_iterator(dir.path())) {
    EXPECT_TRUE(e.path().filename().string().starts_with("gelen-medya.json.bozuk-")) << e.path();
    EXPECT_EQ(read_file(e.path()), R"({"kaynaklar":[{"yol":"/media/a","ekle)");
    ++aside;
  }
  EXPECT_EQ(aside, 1);
}

}  // namespace
}  // namespace corvak::gelen_medya
