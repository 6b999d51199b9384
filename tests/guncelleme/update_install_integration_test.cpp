// The install through corvak-driver: refused without a ready package or from
// the build tree, and, from a copy of the driver inside a test install folder,
// the whole path: downloaded, proved, swapped in, and the new program started
// once the old one has ended.
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "app_services/update_install.h"
#include "support/driver_session.h"
#include "update_package.h"
#include "update_server.h"

namespace {

using corvak::testing::DriverSession;
using corvak::testing::read_file;
using corvak::testing::TempDir;
using namespace corvak::testing::guncelleme;

class UpdateInstallDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host.why().empty()) GTEST_SKIP() << host.why();
    const fs::path stage = home.path() / "stage";
    sign_install(lay_install(stage, "9.0.0"), key, kLabel);
    pack(host.served() / "Corvak-9.0.0.zip", {stage / "Corvak.app"});
    bilgi = {{"version", "9.0.0"},
             {"date", "2027-01-01"},
             {"url", "https://localhost/release"},
             {"notes", "n"},
             {"mac", package_record(host.served() / "Corvak-9.0.0.zip", "9.0.0",
                                    "https://localhost/Corvak-9.0.0.zip", key, kLabel)}};
  }
  std::string env() {
    const fs::path constants = home.path() / "maker-constants.json";
    std::ofstream(constants) << json{
        {"host", "localhost"},
        {"public_key", key.public_hex},
        {"label", kLabel}}.dump();
    return "CORVAK_DRIVER_CONSTANTS='" + constants.string() + "' CURL_CA_BUNDLE='" +
           host.cert().string() + "' CORVAK_DRIVER_SQL=1";
  }
  json call(DriverSession& session, const std::string& cmd, const json& args = json::object()) {
    return session.call(++id, cmd, args);
  }
  json counters(DriverSession& session) {
    const json preview =
        json::parse(call(session, "alpha_measurement_preview").value("ok", std::string("{}")));
    json found = json::object();
    for (const auto& [name, count] : preview["sayaclar"].items())
      if (name.starts_with("guncelleme.hata.") || name == "guncelleme.kuruldu") found[name] = count;
    return found;
  }
  fs::path package_file() const {
    return home.path() / "data" / "com.nalvoworks.corvak" / "guncelleme" / "Corvak-9.0.0.zip";
  }

  TempDir home;
  PackageHost host{home.path()};
  MakerKey key{home.path() / "key"};
  json bilgi;
  int id = 0;
};

TEST_F(UpdateInstallDriver, NothingReadyOrNoInstallFolderChangesNothing) {
  DriverSession session(home.path(), env());
  call(session, "set_setting", {{"key", "alpha.measurement"}, {"value", "1"}});
  EXPECT_EQ(call(session, "update_install").value("err", json()),
            R"(corvak:error:{"key":"updates.error_download"})");
  EXPECT_EQ(call(session, "update_download", {{"bilgi", bilgi}}).value("ok", json()), "hazir");
  // The build tree's driver lies in no install folder; the flag is given back each time.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(call(session, "update_install").value("err", json()),
              R"(corvak:error:{"key":"updates.error_not_bundle"})");
  EXPECT_TRUE(fs::exists(package_file()));
  EXPECT_EQ(counters(session),
            (json{{"guncelleme.hata.error_download", 1}, {"guncelleme.hata.error_not_bundle", 2}}));
}

TEST_F(UpdateInstallDriver, ALiveJobTurnsTheInstallAwayAndLeavesItFree) {
  // An import held before its first file by the transfer pause is the live job.
  const fs::path card = home.path() / "kart";
  fs::create_directories(card);
  corvak::testing::write_file(card / "a.mov", std::string(4096, 'x'));
  DriverSession session(home.path(), env());
  call(session, "set_setting", {{"key", "alpha.measurement"}, {"value", "1"}});
  EXPECT_EQ(call(session, "update_download", {{"bilgi", bilgi}}).value("ok", json()), "hazir");
  call(session, "set_background_job_paused", {{"job", "aktarma"}, {"paused", true}});
  session.send({{"id", ++id},
                {"cmd", "import_batch"},
                {"args", {{"kokler", json::array({{{"path", card.string()}}})}}}});
  const int held = id;
  bool listed = false;
  for (int i = 0; i < 100 && !listed; ++i) {
    const json state = call(session, "makine_durumu").value("ok", json());
    listed = state.contains("isler") && !state["isler"].empty();
    if (!listed) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(listed);

  EXPECT_EQ(call(session, "update_install").value("err", json()),
            R"(corvak:error:{"key":"updates.error_busy"})");
  EXPECT_TRUE(fs::exists(package_file()));
  call(session, "set_background_job_paused", {{"job", "aktarma"}, {"paused", false}});
  EXPECT_TRUE(session.answer(held).contains("ok")) << session.answer(held);
  // Once the job has ended the install goes on (and finds no install folder
  // here): the busy answer kept nothing claimed.
  EXPECT_EQ(call(session, "update_install").value("err", json()),
            R"(corvak:error:{"key":"updates.error_not_bundle"})");
  EXPECT_EQ(counters(session),
            (json{{"guncelleme.hata.error_busy", 1}, {"guncelleme.hata.error_not_bundle", 1}}));
}

TEST_F(UpdateInstallDriver,
       FromAnInstallFolderTheNewVersionReplacesItAndStartsAfterTheOldOneEnded) {
  const fs::path apps = home.path() / "apps";
  const fs::path running = lay_install(apps, "0.9.1");
  const fs::path program = running / "bin" / "corvak-driver";
  std::error_code ec;
  fs::create_hard_link(CORVAK_BINARY_DIR + "/bin/corvak-driver", program, ec);
  if (ec) fs::copy_file(CORVAK_BINARY_DIR + "/bin/corvak-driver", program);
  sign_install(running, key, kLabel);

  DriverSession session(home.path(), env(), program);
  EXPECT_EQ(call(session, "update_download", {{"bilgi", bilgi}}).value("ok", json()), "hazir");
  EXPECT_EQ(call(session, "update_install"), (json{{"id", 2}, {"ok", nullptr}}));
  // The application was asked to end: the driver ends at its next input line
  // (nudges that may meet a driver already gone), and is reaped by close().
  ::signal(SIGPIPE, SIG_IGN);
  for (int i = 0; i < 5; ++i) {
    session.send({{"id", 1000 + i}, {"cmd", "update_status"}, {"args", json::object()}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(session.close(), 0);
  // The relauncher starts the new program once the old one has gone.
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(home.path() / "started.txt") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string started = read_file(home.path() / "started.txt");
  EXPECT_EQ(started.rfind("9.0.0 ", 0), 0u) << started;
  EXPECT_EQ(corvak::app_services::read_bundle_value(running, "CFBundleShortVersionString"),
            "9.0.0");
  EXPECT_FALSE(fs::exists(package_file()));
  std::vector<std::string> beside;
  for (const auto& e : fs::directory_iterator(apps)) beside.push_back(e.path().filename().string());
  ASSERT_EQ(beside.size(), 2u);
  std::ranges::sort(beside);
  EXPECT_EQ(beside[0].rfind(".Corvak.app.eski-", 0), 0u) << beside[0];
  EXPECT_TRUE(fs::exists(apps / beside[0] / "bin" / "corvak-driver"));
}

}  // namespace
