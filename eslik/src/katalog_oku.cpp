// The catalogue reader: the strict JSON reader refuses repeated keys and
// trailing text; each record then takes its keys, skips unknown ones and
// refuses a missing required key, a wrong type or a number outside its width.
#include "eslik/src/katalog.h"
#include "eslik/src/yardimci.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::eslik {
namespace {

using json = nlohmann::json;
// The error is the message text itself. Each reader hands on the first one it meets, and the
// record filled so far is thrown away.
template <typename T>
using Read = std::expected<T, std::string>;

// For lists whose elements are single values, such as strings or ids. Lists of records call
// read_strict_list with their own element reader instead.
template <typename T>
Read<std::vector<T>> read_plain_list(const json& v) {
  return read_strict_list<T>(v, [](const json& e) { return StrictRecord::value_as<T>(e); });
}

// Whole numbers count as well, so 25 is read as 25.0, while the string "25" and null are refused.
Read<double> read_f64(const json& v) {
  if (!v.is_number()) return std::unexpected(json_invalid_type(v, "f64"));
  return v.get<double>();
}

Read<float> read_f32(const json& v) {
  if (!v.is_number()) return std::unexpected(json_invalid_type(v, "f32"));
  // JSON numbers are held as double, so the value is narrowed here and may change slightly: 0.1
  // becomes the nearest float, which is not equal to the double 0.1.
  return static_cast<float>(v.get<double>());
}

// A key that must be there, read by `each`.
template <typename Each>
auto required_with(const StrictRecord& r, std::string_view key, Each each)
    -> decltype(each(json())) {
  // Only a missing key gives the "missing field" message. A key that is there with null goes on to
  // `each`, which then decides; read_f64, for one, refuses it as a wrong type. The return type is
  // taken from `each`, so its error must be constructible from a string.
  const json* v = r.find(key);
  if (!v) return std::unexpected("missing field `" + std::string(key) + "`");
  return each(*v);
}

// A key that may be missing or null.
template <typename T, typename Each>
Read<std::optional<T>> optional_with(const StrictRecord& r, std::string_view key, Each each) {
  const json* v = r.find(key);
  // Missing and null end up as the same empty value, so both forms give records that compare
  // equal. A value that is present but malformed is still an error and never turns into an empty
  // one.
  if (!v || v->is_null()) return std::optional<T>();
  auto read = each(*v);
  if (!read) return std::unexpected(std::move(read).error());
  return std::optional<T>(std::move(*read));
}

// A list that may be missing (empty) but not null.
template <typename T>
Read<std::vector<T>> list_or_empty(const StrictRecord& r, std::string_view key) {
  const json* v = r.find(key);
  if (!v) return std::vector<T>();
  return read_plain_list<T>(*v);
}

// One value that does not fit V fails the whole map. The result is ordered by the bytes of its
// keys, whatever their order in the text.
template <typename V>
Read<std::map<std::string, V>> read_map(const json& v) {
  if (!v.is_object()) return std::unexpected(json_invalid_type(v, "a map"));
  std::map<std::string, V> out;
  for (const auto& [k, e] : v.items()) {
    auto item = StrictRecord::value_as<V>(e);
    if (!item) return std::unexpected(std::move(item).error());
    // emplace would keep the first of two equal keys, but the strict reader has refused repeated
    // keys before this point.
    out.emplace(k, std::move(*item));
  }
  return out;
}

// id and ad must be there; a folder without tus, or with a null one, is accepted.
Read<KlasorBilgi> read_folder(const json& v) {
  auto r = StrictRecord::of(v, "struct KlasorBilgi");
  if (!r) return std::unexpected(r.error());
  KlasorBilgi k;
  CORVAK_TRY_INTO(k.id, r->required<std::int64_t>("id"));
  CORVAK_TRY_INTO(k.ad, r->required<std::string>("ad"));
  CORVAK_TRY_INTO(k.tus, r->optional<std::uint8_t>("tus"));
  return k;
}

// The two times are required and unsigned, so -1 is refused. Both texts may be missing or null,
// which makes {"bas_ms":0,"son_ms":1500} a complete scene.
Read<Sahne> read_scene(const json& v) {
  auto r = StrictRecord::of(v, "struct Sahne");
  if (!r) return std::unexpected(r.error());
  Sahne s;
  CORVAK_TRY_INTO(s.bas_ms, r->required<std::uint64_t>("bas_ms"));
  CORVAK_TRY_INTO(s.son_ms, r->required<std::uint64_t>("son_ms"));
  CORVAK_TRY_INTO(s.baslik, r->optional<std::string>("baslik"));
  CORVAK_TRY_INTO(s.not_, r->optional<std::string>("not"));
  return s;
}

Read<Karar> read_decision(const json& v) {
  if (!v.is_string()) return std::unexpected(json_invalid_type(v, "enum Karar"));
  // get_ref throws when the type is different, so the string test above has to come first.
  const auto& s = v.get_ref<const std::string&>();
  // The match is exact, including case: "Askida" is an unknown variant. A new Karar value needs a
  // branch here and its word in the message below.
  if (s == "askida") return Karar::Askida;
  if (s == "reddet") return Karar::Reddet;
  return std::unexpected("unknown variant `" + s + "`, expected `askida` or `reddet`");
}

// Works like read_decision, but its key is required, so a group without a kind fails where a clip
// without a decision does not.
Read<GrupTuru> read_group_kind(const json& v) {
  if (!v.is_string()) return std::unexpected(json_invalid_type(v, "enum GrupTuru"));
  const auto& s = v.get_ref<const std::string&>();
  if (s == "kopya") return GrupTuru::Kopya;
  if (s == "tekrar") return GrupTuru::Tekrar;
  return std::unexpected("unknown variant `" + s + "`, expected `kopya` or `tekrar`");
}

// Three degrees of strictness meet here: keys that must be there, lists that may be missing but
// are not excused when null, and optional values for which missing and null are the same. Moving a
// field from one kind to another changes which stored catalogues can still be read.
Read<KlipKaydi> read_clip_record(const json& v) {
  auto r = StrictRecord::of(v, "struct KlipKaydi");
  if (!r) return std::unexpected(r.error());
  KlipKaydi k;
  CORVAK_TRY_INTO(k.id, r->required<std::int64_t>("id"));
  CORVAK_TRY_INTO(k.ad, r->required<std::string>("ad"));
  CORVAK_TRY_INTO(k.sure_ms, r->required<std::uint64_t>("sure_ms"));
  CORVAK_TRY_INTO(k.dikey, r->required<bool>("dikey"));
  // The key must be there, but {} is enough, since every key of the card is optional. The same
  // holds for durum, where {} gives no decision and empty lists.
  CORVAK_TRY_INTO(k.kunye, required_with(*r, "kunye", read_clip_card));
  CORVAK_TRY_INTO(k.durum, required_with(*r, "durum", read_clip_state));
  // Without the key the list keeps its empty default. A null is passed on to the list reader
  // instead of counting as absent. The macro is the body of an `if` without braces, here and
  // further down, so it has to stay a single statement.
  if (const json* d = r->find("dokum")) CORVAK_TRY_INTO(k.dokum, read_text_pieces(*d));
  if (const json* y = r->find("yazi")) CORVAK_TRY_INTO(k.yazi, read_text_pieces(*y));
  CORVAK_TRY_INTO(k.dokum_dili, r->optional<std::string>("dokum_dili"));
  CORVAK_TRY_INTO(k.sense, list_or_empty<std::string>(*r, "sense"));
  // An empty optional means the clip has no such part. An object that is present must be complete:
  // "ses":{} fails because ort_db is missing.
  CORVAK_TRY_INTO(k.ses, optional_with<SesBilgisi>(*r, "ses", read_sound_summary));
  CORVAK_TRY_INTO(k.vektorler, optional_with<Vektorler>(*r, "vektorler", read_clip_vectors));
  CORVAK_TRY_INTO(k.kopya, optional_with<DosyaBilgi>(*r, "kopya", read_file_facts));
  CORVAK_TRY_INTO(k.resim, optional_with<DosyaBilgi>(*r, "resim", read_file_facts));
  return k;
}

}  // namespace

// Both keys are required, so an optional file is left out or null as a whole; {"bayt":10} alone is
// an error.
Read<DosyaBilgi> read_file_facts(const json& v) {
  auto r = StrictRecord::of(v, "struct DosyaBilgi");
  if (!r) return std::unexpected(r.error());
  DosyaBilgi d;
  CORVAK_TRY_INTO(d.bayt, r->required<std::uint64_t>("bayt"));
  CORVAK_TRY_INTO(d.sha256, r->required<std::string>("sha256"));
  return d;
}

// Wraps the same facts in a named entry: ad stands outside and bayt and sha256 inside the dosya
// object, not next to it.
Read<VeriDosyasi> read_data_file(const json& v) {
  auto r = StrictRecord::of(v, "struct VeriDosyasi");
  if (!r) return std::unexpected(r.error());
  VeriDosyasi d;
  CORVAK_TRY_INTO(d.ad, r->required<std::string>("ad"));
  CORVAK_TRY_INTO(d.dosya, required_with(*r, "dosya", read_file_facts));
  return d;
}

Read<KlipDurumu> read_clip_state(const json& v) {
  auto r = StrictRecord::of(v, "struct KlipDurumu");
  if (!r) return std::unexpected(r.error());
  KlipDurumu d;
  // The optional wraps the word reader: null or no key leaves the decision empty, "reddet" gives
  // Karar::Reddet and any other word fails the whole clip.
  CORVAK_TRY_INTO(d.karar, optional_with<Karar>(*r, "karar", read_decision));
  CORVAK_TRY_INTO(d.klasorler, list_or_empty<std::int64_t>(*r, "klasorler"));
  CORVAK_TRY_INTO(d.baslik, r->optional<std::string>("baslik"));
  CORVAK_TRY_INTO(d.not_, r->optional<std::string>("not"));
  CORVAK_TRY_INTO(d.etiketler, list_or_empty<std::string>(*r, "etiketler"));
  // Same rule as list_or_empty, written out because that helper reads only plain values and a
  // scene is a record.
  if (const json* s = r->find("sahneler"))
    CORVAK_TRY_INTO(d.sahneler, read_strict_list<Sahne>(*s, read_scene));
  return d;
}

// One bad clip fails the whole list; none is skipped, so a caller gets every clip or an error.
Read<std::vector<KlipKaydi>> read_clip_records(const json& v) {
  return read_strict_list<KlipKaydi>(v, read_clip_record);
}

Read<Kunye> read_clip_card(const json& v) {
  auto r = StrictRecord::of(v, "struct Kunye");
  if (!r) return std::unexpected(r.error());
  Kunye k;
  CORVAK_TRY_INTO(k.genislik, r->optional<std::uint32_t>("genislik"));
  CORVAK_TRY_INTO(k.yukseklik, r->optional<std::uint32_t>("yukseklik"));
  CORVAK_TRY_INTO(k.donus, r->optional<std::int32_t>("donus"));
  // fps, enlem and boylam go through read_f64, so whole numbers are fine for them. donus is a
  // signed integer and may be negative, while the width, height and size fields may not.
  CORVAK_TRY_INTO(k.fps, optional_with<double>(*r, "fps", read_f64));
  CORVAK_TRY_INTO(k.kodek, r->optional<std::string>("kodek"));
  CORVAK_TRY_INTO(k.kamera, r->optional<std::string>("kamera"));
  CORVAK_TRY_INTO(k.cekim, r->optional<std::int64_t>("cekim"));
  CORVAK_TRY_INTO(k.boyut_bayt, r->optional<std::uint64_t>("boyut_bayt"));
  CORVAK_TRY_INTO(k.renk, r->optional<std::string>("renk"));
  CORVAK_TRY_INTO(k.enlem, optional_with<double>(*r, "enlem", read_f64));
  CORVAK_TRY_INTO(k.boylam, optional_with<double>(*r, "boylam", read_f64));
  return k;
}

Read<std::vector<MetinParcasi>> read_text_pieces(const json& v) {
  return read_strict_list<MetinParcasi>(v, [](const json& e) -> Read<MetinParcasi> {
    auto r = StrictRecord::of(e, "struct MetinParcasi");
    if (!r) return std::unexpected(r.error());
    MetinParcasi p;
    CORVAK_TRY_INTO(p.bas_ms, r->required<std::uint64_t>("bas_ms"));
    // May be missing or null, so a piece can have a start and no end.
    CORVAK_TRY_INTO(p.son_ms, r->optional<std::uint64_t>("son_ms"));
    CORVAK_TRY_INTO(p.metin, r->required<std::string>("metin"));
    return p;
  });
}

Read<SesBilgisi> read_sound_summary(const json& v) {
  auto r = StrictRecord::of(v, "struct SesBilgisi");
  if (!r) return std::unexpected(r.error());
  SesBilgisi s;
  CORVAK_TRY_INTO(s.ort_db, required_with(*r, "ort_db", read_f64));
  CORVAK_TRY_INTO(s.tepe_db, required_with(*r, "tepe_db", read_f64));
  // The key is required even when there is nothing to list: [] is accepted, a missing key is not.
  // This differs from sense in a clip, which may be left out.
  CORVAK_TRY_INTO(s.olaylar, required_with(*r, "olaylar", read_plain_list<std::string>));
  CORVAK_TRY_INTO(s.dalga, optional_with<Dilim>(*r, "dalga", read_data_slice));
  CORVAK_TRY_INTO(s.dalga_ms, r->optional<std::uint32_t>("dalga_ms"));
  return s;
}

Read<Vektorler> read_clip_vectors(const json& v) {
  auto r = StrictRecord::of(v, "struct Vektorler");
  if (!r) return std::unexpected(r.error());
  Vektorler out;
  CORVAK_TRY_INTO(out.dilim, required_with(*r, "dilim", read_data_slice));
  // One list of unsigned 64-bit times for the clip, required next to the slice, so {"dilim":...}
  // without it fails.
  CORVAK_TRY_INTO(out.kareler_ms, required_with(*r, "kareler_ms", read_plain_list<std::uint64_t>));
  return out;
}

// Neither half has a default: a slice missing ofset is an error and does not start at 0.
Read<Dilim> read_data_slice(const json& v) {
  auto r = StrictRecord::of(v, "struct Dilim");
  if (!r) return std::unexpected(r.error());
  Dilim d;
  CORVAK_TRY_INTO(d.ofset, r->required<std::uint64_t>("ofset"));
  CORVAK_TRY_INTO(d.bayt, r->required<std::uint64_t>("bayt"));
  return d;
}

Read<std::vector<Suzgec>> read_filters(const json& v) {
  return read_strict_list<Suzgec>(v, [](const json& e) -> Read<Suzgec> {
    auto r = StrictRecord::of(e, "struct Suzgec");
    if (!r) return std::unexpected(r.error());
    Suzgec s;
    CORVAK_TRY_INTO(s.anahtar, r->required<std::string>("anahtar"));
    CORVAK_TRY_INTO(s.ad, r->optional<std::string>("ad"));
    // The clip ids are read as numbers only. This function sees the filter list alone, so it
    // cannot match them with the clip records.
    CORVAK_TRY_INTO(s.klipler, required_with(*r, "klipler", read_plain_list<std::int64_t>));
    CORVAK_TRY_INTO(s.eksen, r->optional<std::string>("eksen"));
    CORVAK_TRY_INTO(s.grup, r->optional<std::string>("grup"));
    return s;
  });
}

Read<std::vector<SuzgecBolumu>> read_filter_layout(const json& v) {
  return read_strict_list<SuzgecBolumu>(v, [](const json& e) -> Read<SuzgecBolumu> {
    auto r = StrictRecord::of(e, "struct SuzgecBolumu");
    if (!r) return std::unexpected(r.error());
    SuzgecBolumu b;
    CORVAK_TRY_INTO(b.id, r->required<std::string>("id"));
    CORVAK_TRY_INTO(b.baslik, r->required<std::string>("baslik"));
    // The only key of the section with a default: older or shorter layouts without it are read as
    // false.
    CORVAK_TRY_INTO(b.sense, r->or_default<bool>("sense", false));
    CORVAK_TRY_INTO(
        b.satirlar, required_with(*r, "satirlar", [](const json& rows) {
          // Each row is read by the inner lambda, and its error passes through the row list, the
          // section and the section list, so one bad row fails the whole layout. An empty list of
          // rows is fine.
          return read_strict_list<SuzgecSatiri>(rows, [](const json& row) -> Read<SuzgecSatiri> {
            auto s = StrictRecord::of(row, "struct SuzgecSatiri");
            if (!s) return std::unexpected(s.error());
            SuzgecSatiri out;
            CORVAK_TRY_INTO(out.id, s->required<std::string>("id"));
            CORVAK_TRY_INTO(out.baslik, s->required<std::string>("baslik"));
            CORVAK_TRY_INTO(out.anahtarlar,
                            required_with(*s, "anahtarlar", read_plain_list<std::string>));
            return out;
          });
        }));
    return b;
  });
}

Read<AramaKurallari> read_search_rules(const json& v) {
  auto r = StrictRecord::of(v, "struct AramaKurallari");
  if (!r) return std::unexpected(r.error());
  AramaKurallari a;
  // All the keys of this record are required, so the default surum of 1 never survives a read.
  // What may be left out is the record as a whole, through optional_with in read_catalogue.
  CORVAK_TRY_INTO(a.surum, r->required<std::uint32_t>("surum"));
  CORVAK_TRY_INTO(a.diller, required_with(*r, "diller", read_plain_list<std::string>));
  CORVAK_TRY_INTO(a.metin_dilleri,
                  required_with(*r, "metin_dilleri", read_plain_list<std::string>));
  CORVAK_TRY_INTO(a.dolgu, required_with(*r, "dolgu", read_plain_list<std::string>));
  CORVAK_TRY_INTO(a.sozluk, required_with(*r, "sozluk", read_map<std::string>));
  CORVAK_TRY_INTO(a.teknik_adlar, required_with(*r, "teknik_adlar", read_plain_list<std::string>));
  // The values are unsigned 32-bit numbers: {"x":3} is taken, {"x":-1} and {"x":"3"} are refused.
  CORVAK_TRY_INTO(a.aylar, required_with(*r, "aylar", read_map<std::uint32_t>));
  CORVAK_TRY_INTO(a.goreli, required_with(*r, "goreli", read_map<std::uint32_t>));
  return a;
}

Read<std::vector<Grup>> read_groups(const json& v) {
  return read_strict_list<Grup>(v, [](const json& e) -> Read<Grup> {
    auto r = StrictRecord::of(e, "struct Grup");
    if (!r) return std::unexpected(r.error());
    Grup g;
    CORVAK_TRY_INTO(g.tur, required_with(*r, "tur", read_group_kind));
    // Signed 64-bit, the same type as KlipKaydi::id, so members can be compared with clip ids
    // without a conversion.
    CORVAK_TRY_INTO(g.klipler, required_with(*r, "klipler", read_plain_list<std::int64_t>));
    return g;
  });
}

Read<VektorBicimi> read_vector_format(const json& v) {
  auto r = StrictRecord::of(v, "struct VektorBicimi");
  if (!r) return std::unexpected(r.error());
  VektorBicimi out;
  CORVAK_TRY_INTO(out.model, r->required<std::string>("model"));
  CORVAK_TRY_INTO(out.boyut, r->required<std::uint32_t>("boyut"));
  // Absent leaves the 0 set in the struct, for oran as well. A null is not absence here: it
  // reaches read_f32 and is refused.
  if (const json* t = r->find("taban")) CORVAK_TRY_INTO(out.taban, read_f32(*t));
  if (const json* o = r->find("oran")) CORVAK_TRY_INTO(out.oran, read_f32(*o));
  return out;
}

Read<Sozluk> read_word_list(const json& v) {
  auto r = StrictRecord::of(v, "struct Sozluk");
  if (!r) return std::unexpected(r.error());
  Sozluk s;
  // The list sits inside an object, so a bare array in place of the record is refused.
  CORVAK_TRY_INTO(s.kelimeler, required_with(*r, "kelimeler", read_plain_list<std::string>));
  return s;
}

Read<Katalog> read_catalogue(std::string_view text) {
  // The whole text is parsed before any field is looked at, so a syntax error at the very end is
  // reported ahead of a missing key at the start.
  auto value = read_strict_json(text);
  if (!value) return std::unexpected(value.error());
  auto r = StrictRecord::of(*value, "struct Katalog");
  if (!r) return std::unexpected(r.error());
  Katalog k;
  // Any number that fits is taken and kept, so a caller that depends on one format has to look at
  // surum itself.
  CORVAK_TRY_INTO(k.surum, r->required<std::uint32_t>("surum"));
  CORVAK_TRY_INTO(k.paket, r->required<std::string>("paket"));
  CORVAK_TRY_INTO(k.mac, r->required<std::string>("mac"));
  CORVAK_TRY_INTO(k.mac_adi, r->required<std::string>("mac_adi"));
  CORVAK_TRY_INTO(k.acilis, r->required<std::int64_t>("acilis"));
  CORVAK_TRY_INTO(k.kalite, required_with(*r, "kalite", read_kalite));
  CORVAK_TRY_INTO(k.dil, r->required<std::string>("dil"));
  CORVAK_TRY_INTO(k.klasorler, required_with(*r, "klasorler", [](const json& e) {
                    return read_strict_list<KlasorBilgi>(e, read_folder);
                  }));
  CORVAK_TRY_INTO(k.etiketler, required_with(*r, "etiketler", read_plain_list<std::string>));
  CORVAK_TRY_INTO(k.klipler, required_with(*r, "klipler", read_clip_records));
  CORVAK_TRY_INTO(k.suzgecler, required_with(*r, "suzgecler", read_filters));
  // duzen and adlar may be missing but not null, whereas arama, vektor and sozluk accept both. All
  // the other keys are required, the empty lists included.
  if (const json* d = r->find("duzen")) CORVAK_TRY_INTO(k.duzen, read_filter_layout(*d));
  if (const json* a = r->find("adlar")) CORVAK_TRY_INTO(k.adlar, read_map<std::string>(*a));
  CORVAK_TRY_INTO(k.arama, optional_with<AramaKurallari>(*r, "arama", read_search_rules));
  CORVAK_TRY_INTO(k.gruplar, required_with(*r, "gruplar", read_groups));
  CORVAK_TRY_INTO(k.vektor, optional_with<VektorBicimi>(*r, "vektor", read_vector_format));
  CORVAK_TRY_INTO(k.sozluk, optional_with<Sozluk>(*r, "sozluk", read_word_list));
  CORVAK_TRY_INTO(k.veriler, required_with(*r, "veriler", [](const json& e) {
                    return read_strict_list<VeriDosyasi>(e, read_data_file);
                  }));
  // Taken from the text as they stand; they are not worked out again from the files listed in
  // veriler.
  CORVAK_TRY_INTO(k.hazir_bayt, r->required<std::uint64_t>("hazir_bayt"));
  CORVAK_TRY_INTO(k.hazir_sayisi, r->required<std::uint32_t>("hazir_sayisi"));
  return k;
}

}  // namespace corvak::eslik
