// The host operations the link calls: which file a clip download gets, the
// problem report files, the companion events and the keep-awake hold.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "cep_kopya/kapsam.h"
#include "eslik_kopru/link_host.h"
#include "support/catalogue_state.h"

namespace corvak::eslik_kopru {
namespace {

namespace fs = std::filesystem;
using Kind = CompanionEvent::Kind;

// Runs the link's host operations directly on a test catalogue, without a link, gateway or phone.
// The host() helper builds a record over the fixture's application and collects the companion
// events it raises in `raised`, in their order. Tests then compare answers, files below root(),
// events and log text. The host's callback points back at the fixture, so a host must not outlive
// its test.
class HostTest : public corvak::testing::CatalogueStateTest {
 protected:
  std::shared_ptr<CompanionHostRecord> host(std::optional<fs::path> feedback = std::nullopt) {
    return std::make_shared<CompanionHostRecord>(
        app_, "Stüdyo", "tr", feedback, [this](const CompanionEvent& e) { raised.push_back(e); });
  }
  // Makes the missing parent folders first, since opening a stream does not create them, and
  // returns the path so that it can be used in the same expression.
  fs::path touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  std::vector<CompanionEvent> raised;
};

TEST_F(HostTest, ClipDownloadsNeverServeTheCameraFile) {
  const auto source = touch(root() / "kart" / "a.mov");
  const auto proxy = root() / "proxies" / "a-v3.mp4";
  const auto thumb = root() / "thumbs" / "a.jpg";
  // The catalogue row knows the camera file, which exists on disk. That makes the first check
  // meaningful: the refusal cannot come from a missing file.
  const std::int64_t id = add_file(source.string(), 10);
  auto h = host();
  using F = eslik::CompanionHost::ClipFile;
  // A refusal becomes an empty path, so one comparison covers both whether a file was found and
  // which one.
  auto served = [&](F which) {
    auto found = h->locate_clip_file(id, which, eslik::Kalite::Kucuk);
    return found ? found->path : fs::path();
  };
  EXPECT_EQ(served(F::Kopya), fs::path()) << "the source exists, yet is not served";
  // The row names both files before they exist. The answers stay empty until touch() creates them,
  // so a path in the catalogue alone is not enough.
  must(db().execute("UPDATE files SET proxy_path = ?2, thumb_path = ?3 WHERE id = ?1", id,
                    proxy.string(), thumb.string()));
  EXPECT_EQ(served(F::Kopya), fs::path()) << "the preview's file is not there yet";
  EXPECT_EQ(served(F::Resim), fs::path()) << "the picture's file is not there yet";
  touch(proxy);
  touch(thumb);
  EXPECT_EQ(served(F::Kopya), proxy);
  EXPECT_EQ(served(F::Resim), thumb);

  auto rows = cep_kopya::list_companion_files(db());
  // The name comes from the same function that names the made copies. The preview is still there
  // at this point, so the answer shows which of the two is preferred.
  const auto copy = touch(cep_kopya::phone_copy_path((*rows)[0], cep_kopya::phone_copies_dir()));
  EXPECT_EQ(served(F::Kopya), copy) << "the phone-size copy comes first";
  must(db().exec("UPDATE files SET deleted_at = 1"));
  EXPECT_EQ(served(F::Resim), fs::path());
  // One above the single row's id, so the catalogue has no such clip.
  EXPECT_EQ(h->locate_clip_file(id + 1, F::Kopya, eslik::Kalite::Kucuk), std::nullopt);
}

TEST_F(HostTest, ProblemReportIsWrittenOnce) {
  // Without a feedback folder reports are switched off, and the refusal has a text of its own.
  auto refused =
      host()->problem_report("Telefon", {"Corvak Go 1.0", "abc-1", 1700, "x", "iPhone", {}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "geri bildirim kapalı");

  const fs::path folder = root() / "eslik" / "geri-bildirim";
  auto h = host(folder);
  const eslik::GeriBildirim report{"Corvak Go 1.0", "abc-1",     1700,
                                   "  Çöktü.\n",    "iPhone 15", std::string("p1")};
  ASSERT_TRUE(h->problem_report("Ayşe'nin telefonu", report));
  auto again = report;
  // The repeat differs in its time and would be named 1800-abc-1.md. Only 1700-abc-1.md exists
  // afterwards, so a known id is recognised whatever the time in the name.
  again.zaman = 1800;
  ASSERT_TRUE(h->problem_report("Ayşe'nin telefonu", again));
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(folder))
    files.push_back(e.path().filename().string());
  ASSERT_EQ(files, std::vector<std::string>{"1700-abc-1.md"});
  // The text was sent as "  Çöktü.\n" and is stored trimmed, with one line end.
  EXPECT_EQ(
      corvak::testing::read_file(folder / files[0]),
      "# Corvak Go — sorun bildirimi\n\n- Telefon: Ayşe'nin telefonu\n- Uygulama: Corvak Go 1.0\n"
      "- Cihaz: iPhone 15\n- Paket: p1\n- Zaman (Unix): 1700\n\nÇöktü.\n");
  auto without_package = report;
  without_package.kimlik = "abc-2";
  // Without a package the line is left out entirely instead of being written with an empty value.
  without_package.paket.reset();
  ASSERT_TRUE(h->problem_report("T", without_package));
  EXPECT_EQ(corvak::testing::read_file(folder / "1700-abc-2.md").find("- Paket:"),
            std::string::npos);
  EXPECT_NE(log_text().find("iPhone sorun bildirimi geldi: 1700-abc-1.md"), std::string::npos);
}

TEST_F(HostTest, EventsAndTheirPagePayloads) {
  auto h = host();
  h->pairing_event({eslik::PairingEvent::Kind::AttemptStarted, "Telefon", ""});
  h->pairing_event({eslik::PairingEvent::Kind::NewCode, "", "004271"});
  h->pairing_event({eslik::PairingEvent::Kind::WindowClosed, "", ""});
  h->queue_phone_copies({4, 2});
  EXPECT_EQ(h->package_clip_count(), std::optional<std::size_t>(2));
  // An empty list clears the package: the count becomes nullopt, not 0, and the payload carries
  // null instead of [].
  h->queue_phone_copies({});
  EXPECT_EQ(h->package_clip_count(), std::nullopt);
  h->phone_paired("Telefon");
  // The payload reports counts, not the lists: 3 applied, one invalid entry gives gecersiz 1, and
  // the two ids 5 and 6 give mac_tuttu 2.
  h->receipt_applied(eslik::Makbuz{3, 0, {{1, "x"}}, {}, {5, 6}});
  std::vector<std::string> payloads;
  for (const auto& e : raised)
    payloads.push_back(nlohmann::json(companion_event_payload(e)).dump());
  // Plain json sorts its field names, so the expected texts are in alphabetical order whatever
  // order the payload was built in.
  EXPECT_EQ(payloads,
            (std::vector<std::string>{
                R"({"ad":"Telefon","tur":"baglaniyor"})", R"({"kod":"004271","tur":"kod"})",
                R"({"tur":"kapandi"})", R"({"klipler":[4,2],"tur":"paket"})",
                R"({"klipler":null,"tur":"paket"})", R"({"ad":"Telefon","tur":"eslesti"})",
                R"({"gecersiz":1,"mac_tuttu":2,"tur":"sonuc","uygulanan":3})"}));
  // An empty library builds a package without clips (the link answers that).
  auto built = h->build_package({}, root());
  ASSERT_TRUE(built) << built.error();
  EXPECT_TRUE(built->katalog.klipler.empty());
  // An empty result reaches the application's catalogue and changes nothing.
  auto applied = h->apply_phone_receipt({}, {}, 0);
  ASSERT_TRUE(applied) << applied.error();
  EXPECT_EQ(*applied, eslik::Makbuz{});
  EXPECT_EQ(h->mac_display_name(), "Stüdyo");
}

TEST_F(HostTest, KeepAwakeEndsAfter180SilentSeconds) {
  std::atomic<std::int64_t> clock{1000};
  std::atomic<int> holds{0}, begun{0};
  std::atomic<int> sleeps{0};
  // Replaces clock, sleep, begin and end of the hold. Sleeping only moves the fake clock forward,
  // so minutes of silence pass in moments.
  set_keep_awake_clock({[&] { return clock.load(); },
                        [&](int s) {
                          ++sleeps;
                          // A phone active every 100 s for the first 300 s, then silence.
                          const auto t = clock.fetch_add(s) + s;
                          // Starting at 1000, activity is noted at 1100, 1200 and 1300. The gaps
                          // of 100 s stay below the limit of 180, so the hold must last through
                          // them.
                          if (t <= 1300 && t % 100 == 0) note_keep_awake_activity();
                        },
                        [&] {
                          ++holds;
                          ++begun;
                        },
                        [&] { --holds; }});
  note_keep_awake_activity();
  // The second condition covers the moment before the thread has first slept, when a thread that
  // has not started could be taken for one that has ended.
  for (int i = 0; i < 500 && (keep_awake_thread_running() || sleeps == 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(keep_awake_thread_running());
  EXPECT_EQ(begun.load(), 1) << "one hold for the whole active stretch";
  EXPECT_EQ(holds.load(), 0);
  // The last activity is at 1300, so the hold may end at 1480 at the earliest. The 5 s above that
  // leave room for the step in which the thread looks at the clock.
  EXPECT_GE(clock.load(), 1300 + 180);
  EXPECT_LE(clock.load(), 1300 + 185);
  const std::string log = log_text();
  EXPECT_EQ(HomeTest::count_of(log, "iPhone aktarımı durdu: uyanık tutma bırakıldı"), 1u);
  // The functions set above refer to local variables of this test, so they are replaced before
  // those go out of scope.
  set_keep_awake_clock({[] { return std::int64_t{0}; }, [](int) {}, [] {}, [] {}});
}

}  // namespace
}  // namespace corvak::eslik_kopru
