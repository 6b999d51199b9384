// The factory reset through corvak-driver: what stays in the data folder,
// what the log holds afterwards, and the paired phones' keyring item.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "eslik_kopru/phone_registry.h"
#include "platform/secret_store.h"
#include "support/driver_session.h"
#include "support/private_keyring.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using corvak::testing::DriverSession;
using corvak::testing::TempDir;
using nlohmann::json;

// Gives the current UTC day as zero-padded year-month-day, ten characters in a buffer of 16. The
// tests build the expected backup names from it, while reset_once supplies the finished data
// folder they compare against.
std::string today() {
  const auto now = std::chrono::system_clock::now();
  const std::chrono::year_month_day ymd{std::chrono::floor<std::chrono::days>(now)};
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
  return buf;
}

// Lists only the top level, hidden entries included. The set makes the comparison independent of
// the order in which the file system returns names.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

std::string read_file(const fs::path& path) { return corvak::testing::read_file(path); }

void touch(const fs::path& path, const std::string& text = "x") {
  // An output stream does not create missing folders, so the parents have to exist before the file
  // is opened.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Runs one driver until the reset has ended it; the answer of the reset.
json reset_once(const fs::path& home,
                const std::function<void(const fs::path& data)>& prepare = {}) {
  DriverSession session(home);
  const fs::path data = home / "data" / "com.nalvoworks.corvak";
  // Any answered command means start-up (and the catalogue) is done.
  EXPECT_TRUE(session.call(1, "feedback_url").contains("ok"));
  // The files are laid while the driver runs, after its start-up work, so the reset meets them
  // exactly as prepared.
  if (prepare) prepare(data);
  json answer = session.call(2, "fabrika_ayarlarina_don");
  // Without the id, callers can compare the whole answer with {"ok": null}.
  answer.erase("id");
  session.close();
  return answer;
}

TEST(FactoryReset, OnlyModelsPluginsBackupsAndTheMarkerStay) {
  corvak::testing::PrivateKeyring keyring;
  if (auto why = keyring.start(); !why.empty()) GTEST_SKIP() << why;
  // The store uses the application's own schema and account, so the item written here is the one
  // the reset has to delete. The private keyring must be running first.
  auto store =
      corvak::libsecret_store(std::string(corvak::eslik_kopru::kPhoneSecretSchema),
                              std::string(corvak::eslik_kopru::kPhoneSecretAccount), "deneme");
  ASSERT_TRUE(store->write(R"([{"id":"t1","ad":"telefon","anahtar":"00"}])"));

  TempDir home;
  TempDir elsewhere;
  touch(elsewhere.path() / "kalsin.jpg");
  const json answer = reset_once(home.path(), [&](const fs::path& data) {
    // Among these is a text file whose name begins like a backup but carries no date. It is not in
    // the expected set below, so the name prefix alone must not save it.
    for (const char* f :
         {"filmstrips/a.jpg", "proxies/b.mov", "work/c", "isler/1/job.json", "models/x",
          "plugins/p/manifest.json", "dagınık.txt", "Corvak-sifirlama-oncesi-x.txt", "atlas/1.jpg"})
      touch(data / f);
    // Any real thumbs folder has to go first, because a link cannot be created over an existing
    // name.
    fs::remove_all(data / "thumbs");
    fs::create_directory_symlink(elsewhere.path(), data / "thumbs");
  });
  EXPECT_EQ(answer, (json{{"ok", nullptr}}));

  const fs::path data = home.path() / "data" / "com.nalvoworks.corvak";
  const std::string backup = "Corvak-sifirlama-oncesi-" + today() + ".db";
  // Comparing the full set catches both a leftover and a wrongly deleted entry.
  EXPECT_EQ(names_in(data),
            (std::set<std::string>{"models", "plugins", backup, "fabrika-sifirlama.isaret"}));
  EXPECT_TRUE(fs::exists(data / "models" / "x"));
  EXPECT_TRUE(fs::exists(data / "plugins" / "p" / "manifest.json"));
  EXPECT_TRUE(fs::exists(elsewhere.path() / "kalsin.jpg"))
      << "a link goes, never what it points to";

  const std::string log = read_file(home.path() / "state" / "Corvak" / "corvak.log");
  EXPECT_EQ(log.find("sıfırlama öncesi yedek"), std::string::npos)
      << "lines from before the deletion are gone:\n"
      << log;
  EXPECT_NE(log.find("fabrika ayarları: "), std::string::npos) << log;
  EXPECT_NE(log.find("fabrika ayarlarına dönüldü, uygulama yeniden başlıyor"), std::string::npos)
      << log;

  // Two layers are checked: the read itself must succeed, and only then does an empty value prove
  // that the item is gone rather than unreadable.
  auto left = store->read();
  ASSERT_TRUE(left) << left.error();
  EXPECT_FALSE(left->has_value()) << "the paired phones' keys are gone";
}

TEST(FactoryReset, BackupsOfOneDayAreNumbered) {
  TempDir home;
  // Each pass starts a new driver on the same home, so later resets meet the backups of earlier
  // ones and must keep them.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(reset_once(home.path()), (json{{"ok", nullptr}})) << i;
  const fs::path data = home.path() / "data" / "com.nalvoworks.corvak";
  const std::string base = "Corvak-sifirlama-oncesi-" + today();
  // The first backup of the day has no number and the next ones get -2 and -3. The marker stays a
  // single file however many resets ran.
  EXPECT_EQ(names_in(data), (std::set<std::string>{base + ".db", base + "-2.db", base + "-3.db",
                                                   "fabrika-sifirlama.isaret"}));
}

}  // namespace
