// Asking for, answering and closing packages over real loopback sockets,
// with a host whose build writes real data files.
#include <regex>

#include "eslik/src/paketler.h"
#include "eslik/src/veri.h"
#include "package_fixture.h"
#include "support/command_output.h"

namespace corvak::eslik::test {
namespace {

namespace fs = std::filesystem;
using corvak::testing::read_file;

// A folder that does not exist counts as 0: the error_code overload reports the failure in ec
// instead of throwing, and the loop ends at once. Tests can therefore ask before any package has
// created the folder.
std::size_t folder_count(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// Takes the digest from the sha256sum command, so the expected value does not come from the code
// under test. The first 64 characters are the hex digest, ahead of the file name. The path is put
// in single quotes and must not contain one.
std::string sha256sum(const fs::path& path) {
  return corvak::testing::command_output("sha256sum '" + path.string() + "'").substr(0, 64);
}

// Follows one package from opening to closing and checks the answer, the folder, paket.json and
// the host's queue at both ends.
TEST_F(PackageTest, EmptyBodyOpensADefaultPackageWithItsFiles) {
  auto reply = call(phone_a, "POST", "/v1/paket");
  ASSERT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  auto katalog = read_catalogue(reply.body);
  ASSERT_TRUE(katalog) << katalog.error();
  EXPECT_TRUE(std::regex_match(katalog->paket, std::regex("[0-9a-f]{32}")));
  EXPECT_EQ(katalog->surum, 3u);
  EXPECT_EQ(katalog->mac, service->context().mac_id);
  EXPECT_EQ(katalog->mac_adi, "Deneme Mac");
  EXPECT_EQ(katalog->acilis, 1'800'000'000);
  EXPECT_EQ(katalog->kalite, Kalite::Kucuk);
  ASSERT_EQ(f.host->requests.size(), 1u);
  // An empty body reaches the host as a request with every field at its default, the same as if
  // nothing had been chosen.
  EXPECT_EQ(f.host->requests[0], PaketIstegi{});
  const fs::path folder = packages() / katalog->paket;
  ASSERT_EQ(katalog->veriler.size(), 1u);
  EXPECT_EQ(katalog->veriler[0].ad, "sesler");
  // The builder wrote "dalga", which is 5 bytes.
  EXPECT_EQ(katalog->veriler[0].dosya.bayt, 5u);
  EXPECT_EQ(katalog->veriler[0].dosya.sha256, sha256sum(folder / "veri" / "sesler"));
  // The file and the answer have one form; the file keeps no ready counts.
  EXPECT_EQ(read_file(folder / "katalog.json"), reply.body);
  // Opening hands the host all three clips in catalogue order as a single queue entry.
  EXPECT_EQ(f.host->queued, (std::vector<std::vector<std::int64_t>>{{5, 6, 7}}));

  // Compared as literal text, because this is the record of the open package that stays on disk.
  const std::string paket_json = read_file(f.folder() / "paket.json");
  EXPECT_EQ(
      paket_json,
      "{\n  \"surum\": 3,\n  \"acik\": {\n    \"id\": \"" + katalog->paket +
          "\",\n    \"telefon\": \"" + phone_a.id +
          "\",\n    \"acilis\": 1800000000,\n    \"kalite\": \"kucuk\",\n    \"kapsam\": "
          "\"tumu\",\n"
          "    \"klipler\": [\n      5,\n      6,\n      7\n    ],\n    \"alinan\": null\n  }\n}");

  // Closing answers with an empty object, resets the record to null without deleting paket.json,
  // and removes the package folder.
  ASSERT_EQ(call(phone_a, "POST", "/v1/paket/" + katalog->paket + "/kapat").body, "{}");
  EXPECT_EQ(read_file(f.folder() / "paket.json"), "{\n  \"surum\": 3,\n  \"acik\": null\n}");
  EXPECT_FALSE(fs::exists(folder));
  // Closing also queues an empty list, so the last entry the host got no longer names a clip.
  EXPECT_EQ(f.host->queued.back(), std::vector<std::int64_t>{});
}

// Shows how a body turns into the request the host sees, and which bodies are refused. Unknown
// keys are ignored, but a repeated key is an error even when both values agree. An empty "klipler"
// list counts as no list, so it arrives as nullopt and not as an empty vector.
TEST_F(PackageTest, RequestBodies) {
  struct Case {
    const char* name;
    std::string body;
    std::string error;  // empty: opens; else the start of the answer
    // Compared only in cases that open; the refused ones leave it at its default.
    PaketIstegi seen{};
  } cases[] = {
      {"unknown key", R"({"bicim":1,"kalite":"orta"})", "", {Kalite::Orta, Kapsam::Tumu, {}, {}}},
      {"kalite kopya", R"({"kalite":"kopya"})",
       "400 bicim JSON okunamadı: unknown variant `kopya`, expected `kucuk` or `orta`"},
      {"kalite twice", R"({"kalite":"orta","kalite":"orta"})",
       "400 bicim JSON okunamadı: duplicate field `kalite`"},
      {"klasor as text", R"({"klasor":"3"})", "400 bicim JSON okunamadı: invalid type"},
      {"folder scope without folder", R"({"kapsam":"klasor"})",
       "400 bicim klasör kapsamında klasör kimliği yok"},
      {"empty klipler is no list",
       R"({"klipler":[],"kapsam":"klasor","klasor":4})",
       "",
       {Kalite::Kucuk, Kapsam::Klasor, 4, std::nullopt}},
      {"asked clips",
       R"({"klipler":[6,5]})",
       "",
       {Kalite::Kucuk, Kapsam::Tumu, {}, std::vector<std::int64_t>{6, 5}}},
      {"asked clip not built", R"({"klipler":[5,9]})", "400 bicim klip 9 kapsamda değil"},
  };
  for (const auto& c : cases) {
    // Without this, requests from earlier cases would add up and the size check below would fail
    // from the second opened case on.
    f.host->requests.clear();
    auto reply = call(phone_a, "POST", "/v1/paket", c.body);
    if (c.error.empty()) {
      ASSERT_EQ(reply.status, 200) << c.name << ": " << reply.body;
      ASSERT_EQ(f.host->requests.size(), 1u) << c.name;
      EXPECT_EQ(f.host->requests[0], c.seen) << c.name;
      const std::string id = reply.json()["paket"];
      // The package must be closed before the next case, since its owner would otherwise get the
      // same package back and nothing would be built.
      ASSERT_EQ(call(phone_a, "POST", "/v1/paket/" + id + "/kapat").status, 200);
    } else {
      // Compares just the first c.error.size() characters, so a case may give only the stable
      // start of a message, as "klasor as text" does.
      EXPECT_EQ(error_of(reply).substr(0, c.error.size()), c.error)
          << c.name << ": " << error_of(reply);
    }
    // Holds for both kinds of case: opened packages were closed above, and refused ones must leave
    // nothing. For [5,9] the refusal concerns a clip the build did not return, so that case also
    // covers cleaning up after a build.
    EXPECT_EQ(folder_count(packages()), 0u) << c.name << ": no folder left behind";
  }
}

// Each build here is refused after the host has answered, so the package folder has to be removed
// again. In the two name cases the builder has already written the file when its name is rejected.
TEST_F(PackageTest, BuildsThatOpenNothing) {
  struct Case {
    const char* name;
    std::vector<std::int64_t> clips;
    std::vector<std::pair<std::string, std::string>> data;
    std::string error;
  } cases[] = {
      {"no clip", {}, {}, "409 kapsam_bos aktarılacak klip yok"},
      {"clip twice", {5, 7, 7}, {}, "500 ic_hata katalogda klip 7 iki kez"},
      {"data file name with capital",
       {5},
       {{"A", "x"}},
       "500 ic_hata geçersiz veri dosyası adı: A"},
      {"data file name with dot",
       {5},
       {{"a.b", "x"}},
       "500 ic_hata geçersiz veri dosyası adı: a.b"},
  };
  for (const auto& c : cases) {
    build_clips(c.clips, c.data);
    EXPECT_EQ(error_of(call(phone_a, "POST", "/v1/paket")), c.error) << c.name;
    EXPECT_EQ(folder_count(packages()), 0u) << c.name;
    // No package was opened earlier in this test, so the record file must not exist at all, not
    // even with a null entry.
    EXPECT_FALSE(fs::exists(f.folder() / "paket.json")) << c.name;
  }
  {
    std::lock_guard l(f.host->mutex);
    // With no builder set, the fake host fails by itself, and its text "yok" is passed on as the
    // message of the 500 answer.
    f.host->builder = nullptr;
  }
  EXPECT_EQ(error_of(call(phone_a, "POST", "/v1/paket")), "500 ic_hata yok")
      << "the host's own failure";
  EXPECT_EQ(folder_count(packages()), 0u);
}

// Checks the order of the tests made on opening: ownership first, then the send window, then
// whether another phone holds the package.
TEST_F(PackageTest, OwnerGetsItsPackageAgainAndOthersAreTurnedAway) {
  const std::string id = open_package();
  set_send_open(false);
  // Asking for another quality does not change the open package: the old id comes back and the new
  // body has no effect.
  EXPECT_EQ(open_package(R"({"kalite":"orta"})"), id)
      << "the owner's package, also with the window closed";
  EXPECT_EQ(f.host->requests.size(), 1u) << "nothing built again";
  EXPECT_EQ(folder_count(packages()), 1u);
  // Phone A's package is open at this point too, yet the answer names the closed window, which
  // shows that the window is checked before the other phone's package.
  EXPECT_EQ(error_of(call(phone_b, "POST", "/v1/paket")),
            "409 gonderim_kapali Mac'te iPhone'a gönder penceresi açık değil");
  set_send_open(true);
  EXPECT_EQ(error_of(call(phone_b, "POST", "/v1/paket")),
            "409 paket_baska_telefonda başka bir telefonda açık paket var");
  EXPECT_EQ(error_of(call(phone_b, "GET", "/v1/paket/" + id)),
            "403 paket_baska_telefonda bu paket başka bir telefonda");
  // A well-formed id that is not open gets the same answer as the malformed "x" below, so the form
  // of the id makes no difference to the caller.
  EXPECT_EQ(error_of(call(phone_a, "GET", "/v1/paket/" + std::string(32, '0'))),
            "404 paket_yok böyle açık bir paket yok");
  EXPECT_EQ(error_of(call(phone_b, "POST", "/v1/paket/" + id + "/kapat")),
            "403 paket_baska_telefonda bu paket başka bir telefonda");
  EXPECT_EQ(error_of(call(phone_a, "POST", "/v1/paket/x/kapat")),
            "404 paket_yok böyle açık bir paket yok");
  // Closing is not repeatable: the first call succeeds and the second finds no open package.
  ASSERT_EQ(call(phone_a, "POST", "/v1/paket/" + id + "/kapat").status, 200);
  EXPECT_EQ(error_of(call(phone_a, "POST", "/v1/paket/" + id + "/kapat")),
            "404 paket_yok böyle açık bir paket yok");
}

TEST_F(PackageTest, MacSideScopeReplacesTheRequest) {
  {
    // The lock lives in its own block so that it is released before the HTTP call; a handler
    // needing the same state would otherwise wait for this thread.
    auto state = lock_companion_state(service->context());
    (*state)->mac_scope = MacScope{Kapsam::Klasor, std::nullopt};
  }
  // The body alone would be valid. The error arises because the scope set on the service replaces
  // it and asks for a folder without naming one.
  EXPECT_EQ(error_of(call(phone_a, "POST", "/v1/paket", R"({"kapsam":"tumu"})")),
            "400 bicim klasör kapsamında klasör kimliği yok");
  {
    auto state = lock_companion_state(service->context());
    (*state)->mac_scope = MacScope{Kapsam::Klasor, 12};
  }
  // Both the scope and folder 3 from the body are dropped; the host sees the folder scope with
  // folder 12.
  open_package(R"({"kapsam":"bekleyenler","klasor":3})");
  ASSERT_EQ(f.host->requests.size(), 1u);
  EXPECT_EQ(f.host->requests[0].kapsam, Kapsam::Klasor);
  EXPECT_EQ(f.host->requests[0].klasor, 12);
}

// Copies appear in the host after the package was opened, and each GET looks them up afresh. The
// stored catalogue keeps its original state throughout.
TEST_F(PackageTest, ReadyCopiesAreCountedInTheAnswerOnly) {
  const std::string id = open_package();
  auto first = read_catalogue(call(phone_a, "GET", "/v1/paket/" + id).body).value();
  EXPECT_EQ(first.hazir_sayisi, 0u);
  clip_file(5, false, std::string(300, 'x'));
  const auto seven = clip_file(7, false, std::string(45, 'y'));
  clip_file(6, true, "resim");  // pictures count for nothing
  auto answer = read_catalogue(call(phone_a, "GET", "/v1/paket/" + id).body).value();
  EXPECT_EQ(answer.hazir_sayisi, 2u);
  // 300 bytes for clip 5 plus 45 for clip 7; the 5 bytes of clip 6's picture are left out.
  EXPECT_EQ(answer.hazir_bayt, 345u);
  // The clips keep their build order, so indexes 0, 1 and 2 stand for clips 5, 6 and 7.
  EXPECT_EQ(answer.klipler[0].kopya,
            (DosyaBilgi{300, sha256sum(f.dir.path() / "medya" / "5.mp4")}));
  EXPECT_EQ(answer.klipler[1].kopya, std::nullopt);
  EXPECT_EQ(answer.klipler[1].resim, (DosyaBilgi{5, sha256sum(f.dir.path() / "medya" / "6.jpg")}));
  // Reads the file after the counted answer was sent, to show that neither the counts nor the copy
  // facts were written back.
  const auto on_disk = read_catalogue(read_file(packages() / id / "katalog.json")).value();
  EXPECT_EQ(on_disk.hazir_sayisi, 0u);
  EXPECT_EQ(on_disk.hazir_bayt, 0u);
  EXPECT_EQ(on_disk.klipler[0].kopya, std::nullopt);

  // A copy replaced by one of another size is hashed again.
  std::ofstream(seven, std::ios::binary | std::ios::trunc) << "zz";
  auto again = read_catalogue(call(phone_a, "GET", "/v1/paket/" + id).body).value();
  EXPECT_EQ(again.klipler[2].kopya, (DosyaBilgi{2, sha256sum(seven)}));
  // Clip 5 still has 300 bytes and clip 7 now has 2, so a remembered size of 45 would show up here
  // as 345.
  EXPECT_EQ(again.hazir_bayt, 302u);
  // A file the host already knows the digest of is not read.
  {
    std::lock_guard l(f.host->mutex);
    // The digest is deliberately not that of the file, so seeing it in the answer proves that it
    // was taken from the host. The size still has to be the real 300.
    f.host->files[{5, false}].sha256 = std::string(64, 'e');
  }
  EXPECT_EQ(read_catalogue(call(phone_a, "GET", "/v1/paket/" + id).body).value().klipler[0].kopya,
            (DosyaBilgi{300, std::string(64, 'e')}));
}

// A restart drops what the service holds in memory, so the next GET depends on the files in the
// package folder and on paket.json.
TEST_F(PackageTest, AfterARestartTheCatalogueIsReadBackOnceAndABrokenOneIsReported) {
  const std::string id = open_package();
  const std::string first = call(phone_a, "GET", "/v1/paket/" + id).body;
  restart();
  set_send_open(false);
  // The window is closed here, so this also shows that reading an open package does not need it.
  // The comparison is byte for byte.
  EXPECT_EQ(call(phone_a, "GET", "/v1/paket/" + id).body, first);
  // Loaded once: the cached copy answers though the file is gone now.
  const fs::path katalog = packages() / id / "katalog.json";
  // Kept so that a damaged version can be written after the file has been removed.
  const std::string text = read_file(katalog);
  fs::remove(katalog);
  EXPECT_EQ(call(phone_a, "GET", "/v1/paket/" + id).body, first);
  restart();
  // The catalogue itself stays intact; the extra characters after its end are enough to make the
  // whole text unreadable.
  std::ofstream(katalog, std::ios::binary) << text << " x";
  EXPECT_EQ(error_of(call(phone_a, "GET", "/v1/paket/" + id))
                .rfind("500 ic_hata katalog bozuk (" + katalog.string() + "): ", 0),
            0u);
  // There is no restart before this request. The message changes from damaged to unreadable, so a
  // failed load is not remembered and the file is tried again.
  fs::remove(katalog);
  EXPECT_EQ(error_of(call(phone_a, "GET", "/v1/paket/" + id))
                .rfind("500 ic_hata katalog okunamadı (" + katalog.string() + "): ", 0),
            0u);
}

// Covers the limits of a data file name and the size and digest reported for it, without starting
// a service.
TEST(PackageDataFiles, NamesAndFacts) {
  corvak::testing::TempDir dir;
  const fs::path veri = dir.path();
  // 64 characters is the longest accepted name; 65 is refused further down.
  const std::string sixty_four(64, 'z');
  for (const std::string& name :
       {std::string("a_b"), std::string("sozluk-1"), sixty_four, std::string("empty")})
    std::ofstream(veri / name, std::ios::binary) << (name == "empty" ? "" : "içerik " + name);
  // A symbolic link is described by what it points to: file_size and sha256sum follow it as well,
  // so "bag" must give the facts of "a_b".
  fs::create_symlink(veri / "a_b", veri / "bag");
  for (const std::string& name :
       {std::string("a_b"), std::string("sozluk-1"), sixty_four, std::string("bag")}) {
    auto d = describe_data_file(veri, name);
    ASSERT_TRUE(d) << name << ": " << d.error().text();
    EXPECT_EQ(d->ad, name);
    // The expected size is taken from the file and not from the text, because "ç" takes more than
    // one byte in UTF-8.
    EXPECT_EQ(d->dosya.bayt, fs::file_size(veri / name)) << name;
    EXPECT_EQ(d->dosya.sha256, sha256sum(veri / name)) << name;
  }
  // An empty file is valid: it has size 0 and the SHA-256 digest of no input.
  EXPECT_EQ(describe_data_file(veri, "empty")->dosya,
            (DosyaBilgi{0, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"}));
  // Refused are a capital, a dot, a slash, an empty name, one character too many and a letter
  // outside ASCII. None of these files exists, yet the error is about the name, so the name is
  // checked before the disk.
  for (const std::string& name : {std::string("A"), std::string("a.b"), std::string("a/b"),
                                  std::string(), std::string(65, 'z'), std::string("ç")})
    EXPECT_EQ(describe_data_file(veri, name).error(),
              internal_error("geçersiz veri dosyası adı: " + name))
        << name;
  // The name is valid here, so the check gets as far as the disk and the system's own text ends
  // the message.
  EXPECT_EQ(describe_data_file(veri, "x").error(),
            internal_error("veri dosyası x yok: No such file or directory"));
  // Larger than the 1 MiB buffer.
  std::ofstream(veri / "buyuk", std::ios::binary) << std::string(3 * 1024 * 1024 + 17, 'q');
  EXPECT_EQ(file_sha256_hex(veri / "buyuk").value(), sha256sum(veri / "buyuk"));
}

}  // namespace
}  // namespace corvak::eslik::test
