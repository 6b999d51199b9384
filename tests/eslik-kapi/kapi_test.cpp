// The gateway's commands and listeners, in-process with a scripted advertiser.
#include <gtest/gtest.h>
#include <unistd.h>

#include "test_support.h"

namespace corvak::tools::eslik_kapi::test {
namespace {

using nlohmann::json;

// Calls the gateway's helpers and command handling directly and checks both the events it emits
// and the services it hands to the advertiser. Tests pass JSON to Gecit::komut, wait on olaylar,
// then read ilanci.kayitlar(). Between them they pin when listeners exist: pairing needs a basla
// with both ports and a mac, TLS needs a main port and a non-empty key list, in either order.
// Where several commands share one gateway, the event count is taken before a command so that the
// wait skips older events.
const std::string kKey64 = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

// Empty input is a success with no bytes, not a refusal. The "+1" and " 1" rows catch a decoder
// built on strtol-like parsing, which would accept a sign or a leading space.
TEST(HexCoz, DecodesPairsAndRefusesTheRest) {
  struct Row {
    std::string in;
    std::optional<std::vector<std::uint8_t>> out;
  } rows[] = {
      {"", std::vector<std::uint8_t>{}},
      {"00ff7A", std::vector<std::uint8_t>{0x00, 0xff, 0x7a}},
      {"abc", std::nullopt},
      {"0g", std::nullopt},
      {"+1", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& row : rows) EXPECT_EQ(hexCoz(row.in), row.out) << row.in;
}

TEST(TxtKaydi, LeavesOutEntriesLongerThan255Bytes) {
  // "mac=" and 251 bytes make 255, the most one length byte can state; with that byte in front the
  // record has 256. One more character and the entry is left out whole, not cut short.
  auto record = txtKaydi({{"mac", std::string(251, 'a')}});
  ASSERT_EQ(record.size(), 256u);
  EXPECT_EQ(record[0], 255);
  EXPECT_EQ(std::string(record.begin() + 1, record.begin() + 5), "mac=");
  EXPECT_TRUE(txtKaydi({{"mac", std::string(252, 'a')}}).empty());
  // An empty value still makes an entry: length 4, then the key and its equals sign.
  EXPECT_EQ(txtKaydi({{"mac", ""}}), (std::vector<std::uint8_t>{4, 'm', 'a', 'c', '='}));
}

TEST(PortOku, TakesTheIntegerPartOfNumbersOnly) {
  // 8080.9 is cut to 8080, not rounded. Numbers outside the port range give 0 instead of wrapping
  // (70000 in 16 bits would be 4464), and true does not count as 1. A result of 0 therefore stands
  // for "no usable port".
  json o = {{"n", 8080.9}, {"s", "8080"}, {"neg", -1}, {"big", 70000}, {"b", true}, {"z", 0}};
  EXPECT_EQ(portOku(o, "n"), 8080);
  EXPECT_EQ(portOku(o, "s"), 0);
  EXPECT_EQ(portOku(o, "neg"), 0);
  EXPECT_EQ(portOku(o, "big"), 0);
  EXPECT_EQ(portOku(o, "b"), 0);
  EXPECT_EQ(portOku(o, "missing"), 0);
}

// The event kind must match exactly but the message only by its start, because listener messages
// end in a port known only at run time. A missing field reads as empty text and does not throw.
std::function<bool(const json&)> olay_m(const std::string& olay, const std::string& m_prefix) {
  return [=](const json& o) {
    return o.value("olay", "") == olay && o.value("m", "").rfind(m_prefix, 0) == 0;
  };
}

TEST(Basla, WithoutAdAdvertisesCorvakAndReportsTheRealPort) {
  Gecit g;
  g.komut({{"komut", "basla"}, {"ic_ana", 1}, {"ic_eslesme", 2}, {"mac", "m1"}});
  auto hazir = g.olaylar.bekle(olay_m("hazir", "tanisma dinleyicisi hazır, kapı "));
  ASSERT_TRUE(hazir);
  // Exactly "olay" and "m": the port travels inside the message, not in a field of its own.
  EXPECT_EQ(hazir->size(), 2u);
  auto kayitlar = g.ilanci.kayitlar();
  ASSERT_EQ(kayitlar.size(), 1u) << "no TLS listener while no phone is paired";
  EXPECT_EQ(kayitlar[0].hizmet.ad, "Corvak");
  EXPECT_EQ(kayitlar[0].hizmet.tur, "_corvak-tanis._tcp");
  EXPECT_EQ(kayitlar[0].hizmet.txt, txtKaydi({{"mac", "m1"}}));
  EXPECT_EQ(kayitlar[0].hizmet.port, kapi_no(*hazir));
  int fd = baglan(kapi_no(*hazir));
  EXPECT_GE(fd, 0) << "the advertised port accepts connections";
  if (fd >= 0) close(fd);
}

TEST(Basla, RefusedWithoutPortsOrMacAndTheValuesAreStillStored) {
  Gecit g;
  // A zero port, a port given as text (which portOku reads as 0) and an empty mac each refuse the
  // command. One gateway takes all three, so what each stores carries over to the next.
  for (json bad : {json{{"komut", "basla"}, {"ic_ana", 1}, {"ic_eslesme", 0}, {"mac", "m"}},
                   json{{"komut", "basla"}, {"ic_ana", 1}, {"ic_eslesme", "2"}, {"mac", "m"}},
                   json{{"komut", "basla"}, {"ic_ana", 1}, {"ic_eslesme", 2}, {"mac", ""}}}) {
    // The three refusals emit identical events; without this starting index the wait would be met
    // by an earlier row's event.
    std::size_t before = g.olaylar.sayi();
    g.komut(bad);
    auto e = g.olaylar.bekle([](const json&) { return true; }, 5s, before);
    ASSERT_TRUE(e) << bad.dump();
    EXPECT_EQ(*e, (json{{"olay", "hata"}, {"m", "basla: iç kapılar ya da Mac kimliği eksik"}}));
  }
  // The last refused "basla" left ic_ana 1 and an empty mac: keys alone start
  // the TLS listener on it, and no pairing listener appears.
  g.komut({{"komut", "anahtarlar"}, {"telefonlar", {{{"id", "p"}, {"psk", kKey64}}}}});
  ASSERT_TRUE(g.olaylar.bekle(olay_m("not", "tls dinleyicisi hazır, kapı ")));
  auto kayitlar = g.ilanci.kayitlar();
  ASSERT_EQ(kayitlar.size(), 1u);
  EXPECT_EQ(kayitlar[0].hizmet.tur, "_corvak._tcp");
  EXPECT_EQ(kayitlar[0].hizmet.txt, txtKaydi({{"mac", ""}}));
}

// An element that is not an object voids the whole list, even beside a good key. A repeated id
// counts twice, since the number is of entries and not of distinct ids. The 63 and 62 digit rows
// cover both an odd length and an even one that is too short.
TEST(Anahtarlar, CountsOnlyWellFormedKeys) {
  struct Row {
    const char* name;
    json telefonlar;
    int accepted;
  } rows[] = {
      {"missing", nullptr, 0},
      {"not an array", "x", 0},
      {"lower and upper case",
       {{{"id", "a"}, {"psk", kKey64}},
        {{"id", "b"}, {"psk", "AABBCCDDEEFF00112233445566778899AABBCCDDEEFF00112233445566778899"}}},
       2},
      {"one element not an object", {{{"id", "a"}, {"psk", kKey64}}, 5}, 0},
      {"63 digits", {{{"id", "a"}, {"psk", kKey64.substr(1)}}}, 0},
      {"62 digits", {{{"id", "a"}, {"psk", kKey64.substr(2)}}}, 0},
      {"64 with a bad pair", {{{"id", "a"}, {"psk", "zz" + kKey64.substr(2)}}}, 0},
      {"id not a string", {{{"id", 1}, {"psk", kKey64}}}, 0},
      {"same id twice", {{{"id", "a"}, {"psk", kKey64}}, {{"id", "a"}, {"psk", kKey64}}}, 2},
  };
  Gecit g;
  for (const auto& row : rows) {
    json cmd = {{"komut", "anahtarlar"}};
    // A null in the table stands for leaving the field out of the command altogether.
    if (!row.telefonlar.is_null()) cmd["telefonlar"] = row.telefonlar;
    std::size_t before = g.olaylar.sayi();
    g.komut(cmd);
    auto e = g.olaylar.bekle([](const json&) { return true; }, 5s, before);
    ASSERT_TRUE(e) << row.name;
    EXPECT_EQ(*e, (json{{"olay", "not"},
                        {"m", "anahtar listesi: " + std::to_string(row.accepted) + " telefon"}}))
        << row.name;
  }
  EXPECT_TRUE(g.ilanci.kayitlar().empty()) << "keys without a main port start no listener";
}

TEST(Komutlar, UnknownCommandIsNotedAndCikEnds) {
  Gecit g;
  g.komut({{"komut", "x"}});
  g.komut({{"komut", "cik"}});
  auto e = g.olaylar.bekle([](const json&) { return true; });
  ASSERT_TRUE(e);
  EXPECT_EQ(*e, (json{{"olay", "not"}, {"m", "bilinmeyen komut: x"}}));
  // The checks below rely on both commands having run by the time this call returns. The event
  // count of 1 then shows that "cik" emits nothing.
  g.dongude([] { return 0; });
  EXPECT_EQ(g.cik_sayisi, 1);
  EXPECT_EQ(g.olaylar.sayi(), 1u);
}

TEST(Dinleyiciler, KeysAfterBaslaStartTlsAndANewBaslaReplacesBoth) {
  Gecit g;
  // The keys are kept until a main port arrives, so the later basla brings up both listeners
  // without the list being sent again.
  g.komut({{"komut", "anahtarlar"}, {"telefonlar", {{{"id", "p"}, {"psk", kKey64}}}}});
  ASSERT_TRUE(g.olaylar.bekle_m("anahtar listesi: 1 telefon"));
  EXPECT_TRUE(g.ilanci.kayitlar().empty()) << "keys before basla start nothing";

  g.komut({{"komut", "basla"}, {"ic_ana", 1}, {"ic_eslesme", 2}, {"mac", "m"}, {"ad", "Masa"}});
  ASSERT_TRUE(g.olaylar.bekle(olay_m("hazir", "tanisma dinleyicisi hazır")));
  ASSERT_TRUE(g.olaylar.bekle(olay_m("not", "tls dinleyicisi hazır")));
  auto first = g.ilanci.kayitlar();
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].hizmet.ad, "Masa");

  g.komut({{"komut", "basla"}, {"ic_ana", 3}, {"ic_eslesme", 4}, {"mac", "m"}});
  g.komut({{"komut", "anahtarlar"}, {"telefonlar", json::array()}});
  ASSERT_TRUE(g.olaylar.bekle_m("anahtar listesi: 0 telefon"));
  g.dongude([] { return 0; });
  // Withdrawn services stay in the list with yayinda false. Entries 0 and 1 are the pairing and
  // TLS listeners of the first basla, 2 and 3 those of the second, which starts TLS by itself from
  // the stored key before the empty list takes it down.
  auto all = g.ilanci.kayitlar();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_FALSE(all[0].yayinda);
  EXPECT_FALSE(all[1].yayinda);
  EXPECT_TRUE(all[2].yayinda) << "the new pairing listener";
  EXPECT_FALSE(all[3].yayinda) << "an empty key list leaves no TLS listener";
}

// With the third field true, waiting and failed states both collapse into "yerel_ag_izni" and the
// advertiser's text is dropped. A changed name is a "not", the other states are a "hata".
TEST(Dinleyiciler, AdvertiserStatesBecomeTheirEvents) {
  struct Row {
    IlanOlayi olay;
    json expected;
  } rows[] = {
      {{IlanOlayi::Tur::Bekliyor, "Daemon not running"},
       {{"olay", "hata"}, {"m", "tanisma dinleyicisi bekliyor: Daemon not running"}}},
      {{IlanOlayi::Tur::Dustu, "Invalid service name"},
       {{"olay", "hata"}, {"m", "tanisma dinleyicisi düştü: Invalid service name"}}},
      {{IlanOlayi::Tur::Bekliyor, "Access denied", true},
       {{"olay", "hata"}, {"m", "yerel_ag_izni"}}},
      {{IlanOlayi::Tur::Dustu, "Access denied", true}, {{"olay", "hata"}, {"m", "yerel_ag_izni"}}},
      {{IlanOlayi::Tur::AdDegisti, "Corvak #2"},
       {{"olay", "not"}, {"m", "tanisma hizmet adı çakıştı, yeni ad: Corvak #2"}}},
  };
  for (const auto& row : rows) {
    Gecit g;
    // Set before basla, because the listener registers with the advertiser while that command is
    // handled.
    g.ilanci.ilk_durum(row.olay);
    g.komut({{"komut", "basla"}, {"ic_ana", 1}, {"ic_eslesme", 2}, {"mac", "m"}});
    auto e = g.olaylar.bekle([](const json&) { return true; });
    ASSERT_TRUE(e);
    EXPECT_EQ(*e, row.expected);
    // Reported on each entry, and the listener is not dropped for it.
    g.dongude([&] {
      g.ilanci.hepsine_bildir(row.olay);
      return 0;
    });
    // One event from the start and one from the repeat: equal states are not merged, and no
    // "hazir" was emitted in between.
    EXPECT_EQ(g.olaylar.sayi(), 2u);
    EXPECT_EQ(g.olaylar.hepsi()[1], row.expected);
    EXPECT_TRUE(g.ilanci.kayitlar()[0].yayinda);
  }
}

}  // namespace
}  // namespace corvak::tools::eslik_kapi::test
