/*
 * Defines the catalogue as plain value records, with one writer or reader function for each larger
 * piece. Katalog is the root: it holds the clips, filters, groups and data files, and a reader for
 * an outer record calls the readers of the records inside it. Records refer to clips by their
 * 64-bit id, not by pointer, so a Katalog can be copied, moved and compared as a value. Readers
 * report failure through std::expected, while the piece writers append to a shared buffer and
 * throw.
 */
#pragma once
// The package catalogue sent to the phone and kept as `katalog.json`: its
// records, the compact writer that emits straight into one buffer and the
// strict reader.
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::eslik {

// Travels as a word, through kalite_text and read_kalite, and not as its number.
enum class Kalite : std::uint8_t { Kucuk = 0, Orta = 1 };
enum class Kapsam : std::uint8_t { Tumu = 0, Bekleyenler = 1, Klasor = 2 };

std::string_view kalite_text(Kalite k);
std::string_view kapsam_text(Kapsam k);
std::expected<Kalite, std::string> read_kalite(const nlohmann::json& v);
std::expected<Kapsam, std::string> read_kapsam(const nlohmann::json& v);

// Used for the copy and the picture of a clip as well as for data files, so a change to its keys
// touches all three.
struct DosyaBilgi {
  std::uint64_t bayt = 0;
  std::string sha256;
  bool operator==(const DosyaBilgi&) const = default;
};

struct VeriDosyasi {
  std::string ad;
  DosyaBilgi dosya;
  bool operator==(const VeriDosyasi&) const = default;
};

struct KlasorBilgi {
  std::int64_t id = 0;
  std::string ad;
  // Eight bits wide: the reader takes 0 to 255 and refuses 256. Missing and null both leave it
  // empty.
  std::optional<std::uint8_t> tus;
  bool operator==(const KlasorBilgi&) const = default;
};

// Every field is optional, so an empty JSON object is a valid card. An empty field means the value
// is not known from the catalogue, which is different from 0.
struct Kunye {
  std::optional<std::uint32_t> genislik;
  std::optional<std::uint32_t> yukseklik;
  std::optional<std::int32_t> donus;
  std::optional<double> fps;
  std::optional<std::string> kodek;
  std::optional<std::string> kamera;
  std::optional<std::int64_t> cekim;
  std::optional<std::uint64_t> boyut_bayt;
  std::optional<std::string> renk;
  std::optional<double> enlem;
  std::optional<double> boylam;
  bool operator==(const Kunye&) const = default;
};

// There is no third value for "no decision"; KlipDurumu::karar is left empty for that.
enum class Karar : std::uint8_t { Askida, Reddet };

struct Sahne {
  std::uint64_t bas_ms = 0;
  std::uint64_t son_ms = 0;
  std::optional<std::string> baslik;
  // The underscore is needed because `not` is an operator word in C++; the JSON key has none.
  std::optional<std::string> not_;  // key "not"
  bool operator==(const Sahne&) const = default;
};

struct KlipDurumu {
  std::optional<Karar> karar;
  std::vector<std::int64_t> klasorler;
  std::optional<std::string> baslik;
  std::optional<std::string> not_;  // key "not"
  std::vector<std::string> etiketler;
  std::vector<Sahne> sahneler;
  bool operator==(const KlipDurumu&) const = default;
};

struct MetinParcasi {
  std::uint64_t bas_ms = 0;
  // Unlike bas_ms this may be empty, so code that works out a length has to handle a piece without
  // an end.
  std::optional<std::uint64_t> son_ms;
  std::string metin;
  bool operator==(const MetinParcasi&) const = default;
};

// A byte range given by start and length, not by start and end: ofset 100 with bayt 20 covers
// bytes 100 to 119. Both sound and vector records use it.
struct Dilim {
  std::uint64_t ofset = 0;
  std::uint64_t bayt = 0;
  bool operator==(const Dilim&) const = default;
};

struct SesBilgisi {
  double ort_db = 0;
  double tepe_db = 0;
  std::vector<std::string> olaylar;
  // Read independently of dalga_ms, so either can be present without the other.
  std::optional<Dilim> dalga;
  std::optional<std::uint32_t> dalga_ms;
  bool operator==(const SesBilgisi&) const = default;
};

struct Vektorler {
  Dilim dilim;
  std::vector<std::uint64_t> kareler_ms;
  bool operator==(const Vektorler&) const = default;
};

// The lists stay empty when their key is missing, and the optional records at the end stay unset
// when theirs is missing or null. kunye and durum have to be present in the JSON, even if they are
// empty objects.
struct KlipKaydi {
  std::int64_t id = 0;
  std::string ad;
  std::uint64_t sure_ms = 0;
  bool dikey = false;
  Kunye kunye;
  KlipDurumu durum;
  std::vector<MetinParcasi> dokum;
  std::vector<MetinParcasi> yazi;
  std::optional<std::string> dokum_dili;
  std::vector<std::string> sense;
  std::optional<SesBilgisi> ses;
  std::optional<Vektorler> vektorler;
  std::optional<DosyaBilgi> kopya;
  std::optional<DosyaBilgi> resim;
  bool operator==(const KlipKaydi&) const = default;
};

struct Suzgec {
  std::string anahtar;
  // An empty optional and an empty string are different values here, also for ==, so a filter
  // without ad does not equal one whose ad is "".
  std::optional<std::string> ad;
  std::vector<std::int64_t> klipler;
  std::optional<std::string> eksen;
  std::optional<std::string> grup;
  bool operator==(const Suzgec&) const = default;
};

struct SuzgecSatiri {
  std::string id;
  std::string baslik;
  std::vector<std::string> anahtarlar;
  bool operator==(const SuzgecSatiri&) const = default;
};

struct SuzgecBolumu {
  std::string id;
  std::string baslik;
  bool sense = false;
  std::vector<SuzgecSatiri> satirlar;
  bool operator==(const SuzgecBolumu&) const = default;
};

struct AramaKurallari {
  std::uint32_t surum = 1;
  std::vector<std::string> diller;
  std::vector<std::string> metin_dilleri;
  std::vector<std::string> dolgu;
  // A map from string to string, unlike Katalog::sozluk, which is a record with a list of words
  // under the same key name.
  std::map<std::string, std::string> sozluk;
  std::vector<std::string> teknik_adlar;
  std::map<std::string, std::uint32_t> aylar;
  std::map<std::string, std::uint32_t> goreli;
  bool operator==(const AramaKurallari&) const = default;
};

enum class GrupTuru : std::uint8_t { Kopya, Tekrar };

struct Grup {
  GrupTuru tur = GrupTuru::Kopya;
  std::vector<std::int64_t> klipler;
  bool operator==(const Grup&) const = default;
};

struct VektorBicimi {
  std::string model;
  std::uint32_t boyut = 0;
  // taban and oran keep this 0 when the JSON lacks their keys; model and boyut are required.
  float taban = 0;
  float oran = 0;
  bool operator==(const VektorBicimi&) const = default;
};

struct Sozluk {
  std::vector<std::string> kelimeler;
  bool operator==(const Sozluk&) const = default;
};

struct Katalog {
  // The default serves records built in code; reading replaces it with the number in the text.
  std::uint32_t surum = 3;
  std::string paket;
  std::string mac;
  std::string mac_adi;
  std::int64_t acilis = 0;
  Kalite kalite = Kalite::Kucuk;
  std::string dil;
  std::vector<KlasorBilgi> klasorler;
  std::vector<std::string> etiketler;
  std::vector<KlipKaydi> klipler;
  std::vector<Suzgec> suzgecler;
  std::vector<SuzgecBolumu> duzen;
  std::map<std::string, std::string> adlar;  // byte order, as written
  // Unset when the key is missing or null, as are vektor and sozluk. duzen and adlar have no unset
  // state: a missing key leaves them empty.
  std::optional<AramaKurallari> arama;
  std::vector<Grup> gruplar;
  std::optional<VektorBicimi> vektor;
  std::optional<Sozluk> sozluk;
  std::vector<VeriDosyasi> veriler;
  std::uint64_t hazir_bayt = 0;
  std::uint32_t hazir_sayisi = 0;
  bool operator==(const Katalog&) const = default;
};

// Compact JSON, keys in record order; fails only for text that is not UTF-8.
std::expected<std::string, std::string> write_catalogue(const Katalog& katalog);
// The whole text: one object, blanks after it only.
std::expected<Katalog, std::string> read_catalogue(std::string_view text);

// The pieces the catalogue is made of, each writing or reading one value.
// Writers append to `out`; strings that are not UTF-8 throw CatalogueWriteError.
struct CatalogueWriteError {
  std::string message;
};
void write_data_file(std::string& out, const VeriDosyasi& v);
// Takes an optional, while read_file_facts takes a value that is there; on reading, optional_with
// deals with a missing or null key first.
void write_file_facts(std::string& out, const std::optional<DosyaBilgi>& d);
void write_clip_state(std::string& out, const KlipDurumu& d);
void write_clip_records(std::string& out, const std::vector<KlipKaydi>& klipler);
void write_filters(std::string& out, const std::vector<Suzgec>& suzgecler);
void write_filter_layout(std::string& out, const std::vector<SuzgecBolumu>& duzen);
void write_search_rules(std::string& out, const std::optional<AramaKurallari>& arama);
void write_groups(std::string& out, const std::vector<Grup>& gruplar);
void write_vector_format(std::string& out, const std::optional<VektorBicimi>& v);
void write_word_list(std::string& out, const std::optional<Sozluk>& s);
void write_text(std::string& out, std::string_view text);

std::expected<DosyaBilgi, std::string> read_file_facts(const nlohmann::json& v);
std::expected<VeriDosyasi, std::string> read_data_file(const nlohmann::json& v);
std::expected<KlipDurumu, std::string> read_clip_state(const nlohmann::json& v);
std::expected<std::vector<KlipKaydi>, std::string> read_clip_records(const nlohmann::json& v);
std::expected<Kunye, std::string> read_clip_card(const nlohmann::json& v);
// Serves both dokum and yazi, which share one format.
std::expected<std::vector<MetinParcasi>, std::string> read_text_pieces(const nlohmann::json& v);
std::expected<SesBilgisi, std::string> read_sound_summary(const nlohmann::json& v);
std::expected<Vektorler, std::string> read_clip_vectors(const nlohmann::json& v);
std::expected<Dilim, std::string> read_data_slice(const nlohmann::json& v);
std::expected<std::vector<Suzgec>, std::string> read_filters(const nlohmann::json& v);
std::expected<std::vector<SuzgecBolumu>, std::string> read_filter_layout(const nlohmann::json& v);
std::expected<AramaKurallari, std::string> read_search_rules(const nlohmann::json& v);
std::expected<std::vector<Grup>, std::string> read_groups(const nlohmann::json& v);
std::expected<VektorBicimi, std::string> read_vector_format(const nlohmann::json& v);
std::expected<Sozluk, std::string> read_word_list(const nlohmann::json& v);

}  // namespace corvak::eslik
