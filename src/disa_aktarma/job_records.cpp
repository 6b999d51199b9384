/*
 * Turns the records of an export job into JSON and back, so that one run's tally can be stored and
 * read again later. Text passes through read_strict_json to read_aktarma_sayaci, which takes the
 * nested lists through list_of and one reader for each element type; aktarma_sayaci_json goes the
 * other way. Failures come back as ReadResult errors. The key names are spelled out on both sides
 * with nothing to tie them together, so a key changed in a writer must change in its reader too.
 */
#include "disa_aktarma/job_records.h"

#include "disa_aktarma/record_fields.h"
#include "runtime/json_fields.h"
#include "runtime/strict_json.h"

namespace corvak::disa_aktarma {
namespace {

using json = nlohmann::json;

// A missing key gives an empty list, so a tally stored without it still reads. A key that holds
// anything but an array is an error, and so is one bad element: the list is never returned without
// the entries that failed.
template <typename T>
ReadResult<std::vector<T>> list_of(const FieldSet& fields, std::string_view key,
                                   ReadResult<T> (*read_one)(const json&)) {
  const json* v = fields.find(key);
  if (!v) return std::vector<T>{};
  if (!v->is_array()) return std::unexpected(app::invalid_type_text(*v, "a sequence"));
  std::vector<T> out;
  for (const auto& element : *v) {
    auto one = read_one(element);
    if (!one) return std::unexpected(std::move(one).error());
    out.push_back(std::move(*one));
  }
  return out;
}

json teslim_list(const std::vector<TeslimKalemi>& list) {
  json out = json::array();
  for (const auto& k : list)
    out.push_back(
        {{"file_id", k.file_id}, {"old_path", k.old_path}, {"new_path", k.new_path}, {"ek", k.ek}});
  return out;
}

// A record without a modification time gets an explicit null, so the key is there in each entry;
// read_kayit takes the field as optional.
json kayit_list(const std::vector<Kayit>& list) {
  json out = json::array();
  for (const auto& k : list) {
    out.push_back({{"yol", k.yol},
                   {"boyut", k.boyut},
                   {"karma", k.karma},
                   {"degistirilme", k.degistirilme ? json(*k.degistirilme) : json(nullptr)}});
  }
  return out;
}

}  // namespace

// dest2 is a key in every result, with or without a second target, while profile appears only when
// one is given. Code that compares or reads these arguments has to allow for both.
json export_job_args(const std::vector<std::int64_t>& ids, const Rules& rules,
                     const std::string& dest, const std::optional<std::string>& dest2,
                     const std::optional<std::string>& profile) {
  json out = {{"ids", ids}, {"rules", rules_json(rules)}, {"dest", dest}, {"dest2", dest2}};
  if (profile) out["profile"] = *profile;
  return out;
}

// All four fields are required. Inside a tally, an entry without one of them fails its list, and
// with it the whole tally.
ReadResult<TeslimKalemi> read_teslim_kalemi(const json& value) {
  constexpr std::array kKeys = {"file_id", "old_path", "new_path", "ek"};
  auto fields = FieldSet::of(value, kKeys, "struct TeslimKalemi");
  if (!fields) return std::unexpected(std::move(fields).error());
  TeslimKalemi k;
  CORVAK_TRY_INTO(k.file_id, fields->required<std::int64_t>("file_id"));
  CORVAK_TRY_INTO(k.old_path, fields->required<std::string>("old_path"));
  CORVAK_TRY_INTO(k.new_path, fields->required<std::string>("new_path"));
  CORVAK_TRY_INTO(k.ek, fields->required<bool>("ek"));
  return k;
}

// Only degistirilme may be without a value. The other three go into the hash list, where an entry
// without its path, size or hash would be of no use.
ReadResult<Kayit> read_kayit(const json& value) {
  constexpr std::array kKeys = {"yol", "boyut", "karma", "degistirilme"};
  auto fields = FieldSet::of(value, kKeys, "struct Kayit");
  if (!fields) return std::unexpected(std::move(fields).error());
  Kayit k;
  CORVAK_TRY_INTO(k.yol, fields->required<std::string>("yol"));
  CORVAK_TRY_INTO(k.boyut, fields->required<std::uint64_t>("boyut"));
  CORVAK_TRY_INTO(k.karma, fields->required<std::string>("karma"));
  CORVAK_TRY_INTO(k.degistirilme, fields->optional<std::int64_t>("degistirilme"));
  return k;
}

ReadResult<HataliDosya> read_hatali_dosya(const json& value) {
  constexpr std::array kKeys = {"ad", "neden"};
  auto fields = FieldSet::of(value, kKeys, "struct HataliDosya");
  if (!fields) return std::unexpected(std::move(fields).error());
  HataliDosya h;
  CORVAK_TRY_INTO(h.ad, fields->required<std::string>("ad"));
  CORVAK_TRY_INTO(h.neden, fields->required<std::string>("neden"));
  return h;
}

ReadResult<AktarmaSayaci> read_aktarma_sayaci(const json& value) {
  // Turns away everything but an object before FieldSet sees it, so a tally is never read from an
  // array by position. The empty list of positions below says the same.
  if (!value.is_object())
    return std::unexpected(app::invalid_type_text(value, "struct AktarmaSayaci"));
  constexpr std::array<const char*, 0> kNoPositions{};
  auto fields = FieldSet::of(value, kNoPositions, "struct AktarmaSayaci");
  if (!fields) return std::unexpected(std::move(fields).error());
  AktarmaSayaci t;
  using U = std::uint64_t;
  // The counts fall back to 0, the flags to false and the lists to empty, so a field added to the
  // tally later does not make the stored ones unreadable if it is read in the same way.
  CORVAK_TRY_INTO(t.moved, fields->or_default<U>("moved", 0));
  CORVAK_TRY_INTO(t.skipped, fields->or_default<U>("skipped", 0));
  CORVAK_TRY_INTO(t.failed, fields->or_default<U>("failed", 0));
  CORVAK_TRY_INTO(t.renamed, fields->or_default<U>("renamed", 0));
  CORVAK_TRY_INTO(t.verified, fields->or_default<U>("verified", 0));
  CORVAK_TRY_INTO(t.kaynak_kaldi, fields->or_default<U>("kaynak_kaldi", 0));
  CORVAK_TRY_INTO(t.ek_baglanan, fields->or_default<U>("ek_baglanan", 0));
  CORVAK_TRY_INTO(t.ek_kopyalanan, fields->or_default<U>("ek_kopyalanan", 0));
  CORVAK_TRY_INTO(t.tasinan_bayt, fields->or_default<U>("tasinan_bayt", 0));
  // The entries inside the list are held to stricter rules than the tally itself: the list may be
  // missing, but an entry in it must have its required fields.
  CORVAK_TRY_INTO(t.manifest, list_of<TeslimKalemi>(*fields, "manifest", &read_teslim_kalemi));
  CORVAK_TRY_INTO(t.atlananlar, list_of<TeslimKalemi>(*fields, "atlananlar", &read_teslim_kalemi));
  CORVAK_TRY_INTO(t.eksik_klipler,
                  fields->or_default<std::vector<std::int64_t>>("eksik_klipler", {}));
  CORVAK_TRY_INTO(t.mhl_kayitlari, list_of<Kayit>(*fields, "mhl_kayitlari", &read_kayit));
  CORVAK_TRY_INTO(t.yedek_mhl, list_of<Kayit>(*fields, "yedek_mhl", &read_kayit));
  CORVAK_TRY_INTO(t.yedek_yazildi, fields->or_default<U>("yedek_yazildi", 0));
  CORVAK_TRY_INTO(t.yedek_hata, fields->optional<std::string>("yedek_hata"));
  CORVAK_TRY_INTO(t.yedek_basarisiz, fields->or_default<U>("yedek_basarisiz", 0));
  CORVAK_TRY_INTO(t.yedek_koptu, fields->or_default<bool>("yedek_koptu", false));
  // Has to survive the round trip as set or not set, not just as text: export_job_end writes
  // nothing at all when it holds a value, even an empty string.
  CORVAK_TRY_INTO(t.kopan_birim, fields->optional<std::string>("kopan_birim"));
  CORVAK_TRY_INTO(t.dolan_hedef, fields->optional<std::string>("dolan_hedef"));
  // Together with dolan_hedef this decides the receipt's sonuc: either one makes it "birakildi".
  CORVAK_TRY_INTO(t.durduruldu, fields->or_default<bool>("durduruldu", false));
  CORVAK_TRY_INTO(t.yol_yazilamadi, fields->or_default<U>("yol_yazilamadi", 0));
  CORVAK_TRY_INTO(t.yan_manifest,
                  list_of<TeslimKalemi>(*fields, "yan_manifest", &read_teslim_kalemi));
  CORVAK_TRY_INTO(t.yan_atlananlar,
                  list_of<TeslimKalemi>(*fields, "yan_atlananlar", &read_teslim_kalemi));
  CORVAK_TRY_INTO(t.yan_dosya_hatasi, fields->optional<std::string>("yan_dosya_hatasi"));
  CORVAK_TRY_INTO(t.hatali_dosyalar,
                  list_of<HataliDosya>(*fields, "hatali_dosyalar", &read_hatali_dosya));
  return t;
}

ReadResult<AktarmaSayaci> read_aktarma_sayaci_text(std::string_view text) {
  auto value = read_strict_json(text);
  if (!value) return std::unexpected(std::move(value).error());
  return read_aktarma_sayaci(*value);
}

// Must write each key read_aktarma_sayaci knows. One left out here raises no error on reading: it
// comes back as its default, and a count of 12 would quietly turn into 0.
ReadResult<json> aktarma_sayaci_json(const AktarmaSayaci& t) {
  // Building the value does not check its texts; dump does, and throws on bytes that are not
  // UTF-8. It is called for that check alone, so that a path with such bytes comes back as an
  // error here instead of an exception where the tally is stored.
  try {
    json failed = json::array();
    for (const auto& h : t.hatali_dosyalar) failed.push_back({{"ad", h.ad}, {"neden", h.neden}});
    json out = {{"moved", t.moved},
                {"skipped", t.skipped},
                {"failed", t.failed},
                {"renamed", t.renamed},
                {"verified", t.verified},
                {"kaynak_kaldi", t.kaynak_kaldi},
                {"ek_baglanan", t.ek_baglanan},
                {"ek_kopyalanan", t.ek_kopyalanan},
                {"tasinan_bayt", t.tasinan_bayt},
                {"manifest", teslim_list(t.manifest)},
                {"atlananlar", teslim_list(t.atlananlar)},
                {"eksik_klipler", t.eksik_klipler},
                {"mhl_kayitlari", kayit_list(t.mhl_kayitlari)},
                {"yedek_mhl", kayit_list(t.yedek_mhl)},
                {"yedek_yazildi", t.yedek_yazildi},
                {"yedek_hata", t.yedek_hata},
                {"yedek_basarisiz", t.yedek_basarisiz},
                {"yedek_koptu", t.yedek_koptu},
                {"kopan_birim", t.kopan_birim},
                {"dolan_hedef", t.dolan_hedef},
                {"durduruldu", t.durduruldu},
                {"yol_yazilamadi", t.yol_yazilamadi},
                {"yan_manifest", teslim_list(t.yan_manifest)},
                {"yan_atlananlar", teslim_list(t.yan_atlananlar)},
                {"yan_dosya_hatasi", t.yan_dosya_hatasi},
                {"hatali_dosyalar", std::move(failed)}};
    // A text that is not UTF-8 cannot be journalled: nothing is stored then.
    (void)out.dump();
    return out;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// Keeps the first kListedFailedFiles entries and drops later ones without a word, which bounds the
// size of the stored tally. The failed count is not touched here: the caller has to raise it, and
// it may be larger than this list.
void append_failed_file(AktarmaSayaci& tally, const std::string& name, const std::string& reason) {
  if (tally.hatali_dosyalar.size() < kListedFailedFiles)
    tally.hatali_dosyalar.push_back({name, reason});
}

}  // namespace corvak::disa_aktarma
