/*
 * Turns the catalogue rows of the requested clips into the package's catalogue and writes the side
 * files that go with it. The helpers throw `BuildFailure` on a database or file error, and the
 * public entry point turns it into an error value. Clip records are first filled in a map by id,
 * then moved into a list in scope order; sound and vectors are added to that list. Filters,
 * groups, labels and search rules follow, because they build on the clips or on each other. A side
 * file is listed in the contents only once it has been written.
 */
#include "eslik_kopru/package_contents.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "cep_kopya/kapsam.h"
#include "db/settings.h"
#include "dil_kaydi/speech_languages.h"
#include "eslik_kopru/half_file.h"
#include "eslik_kopru/package_filters.h"
#include "eslik_kopru/search_rules.h"
#include "search/facets.h"
#include "sense/tagger_version.h"
#include "tekrar/repeats.h"

namespace corvak::eslik_kopru {
namespace {

namespace fs = std::filesystem;
using eslik::KlipKaydi;

// Carries an error message out of nested helpers to `build_package_contents`, which catches this
// type and no other.
struct BuildFailure {
  std::string message;
};

// Unwraps a database result or throws, so the readers below can be written without a check after
// each call. For a void result there is nothing to return, hence the compile-time branch.
template <typename T>
T must(db::SqlResult<T> r) {
  if (!r) throw BuildFailure{r.error().message};
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

void must_io(std::expected<void, std::string> r) {
  if (!r) throw BuildFailure{r.error()};
}

// The package's times are unsigned; without the clamp a stored -1 would become a huge number.
std::uint64_t non_negative(std::int64_t v) { return v < 0 ? 0 : static_cast<std::uint64_t>(v); }

// Keeps a missing value missing and clamps the rest into the target type: for 32 bits, -5 becomes
// 0 and 5,000,000,000 becomes 4,294,967,295 instead of wrapping round.
template <typename T>
std::optional<T> optional_unsigned(const std::optional<std::int64_t>& v) {
  if (!v) return std::nullopt;
  if (*v < 0) return T{0};
  return static_cast<T>(
      std::min<std::uint64_t>(static_cast<std::uint64_t>(*v), std::numeric_limits<T>::max()));
}

// Ids 3, 7 and 12 become "3,7,12". The text goes straight into SQL, which works without quoting
// because it is made of integers and commas only.
std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "," : "") + std::to_string(ids[i]);
  return out;
}

// Fills the first "{}" only, so a query needs exactly one. Without a placeholder, `find` returns
// npos and `replace` throws std::out_of_range, which the `BuildFailure` handler does not catch.
std::string with_ids(std::string sql, const std::string& ids) {
  sql.replace(sql.find("{}"), 2, ids);
  return sql;
}

// Every row of the query handed to `each` with the record of its first column.
template <typename Each>
void attach_rows_by_id(db::Connection& db, const std::string& sql,
                       std::unordered_map<std::int64_t, KlipKaydi>& records, Each each) {
  // The first column must be the file id. Rows reach a record in query order, so the ORDER BY of
  // each query decides the order of the lists being filled; a row whose id has no record is
  // skipped.
  auto stmt = must(db.prepare(sql));
  while (must(stmt.step())) {
    auto it = records.find(stmt.column_int64(0));
    if (it != records.end()) each(stmt, it->second);
  }
}

// Returns the distinct "tur" values in sorted order: entries with "b", "a" and "b" give "a", "b".
// Parsing runs with exceptions off, so broken JSON yields a value that is not an array and the
// result is empty. One element that is not an object also empties the whole result, whereas an
// object without a text "tur" is merely passed over.
std::vector<std::string> event_kinds(const std::optional<std::string>& text) {
  std::set<std::string> kinds;
  if (!text) return {};
  auto parsed = nlohmann::json::parse(*text, nullptr, false);
  if (!parsed.is_array()) return {};
  for (const auto& e : parsed) {
    if (!e.is_object()) return {};
    if (auto t = e.find("tur"); t != e.end() && t->is_string()) kinds.insert(t->get<std::string>());
  }
  return {kinds.begin(), kinds.end()};
}

// The stream is closed before it is tested, because buffered bytes may reach the disk only then
// and a full disk would otherwise go unnoticed. An existing file is replaced.
void write_whole_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw BuildFailure{"yan dosya yazılamadı: " + path.string()};
}

// Returns the scope's ids in the order the selection gives them. A clip list in the request can
// only narrow this: with scope 1, 2, 3 and a request for 3, 9 the result is 3. An empty list
// selects nothing, while no list at all keeps the whole scope.
std::vector<std::int64_t> package_ids(db::Connection& db, const eslik::PaketIstegi& request) {
  cep_kopya::CompanionScope scope{static_cast<cep_kopya::ScopeKind>(request.kapsam),
                                  request.klasor};
  // The collection counts for the collection scope only, so one sent along with another kind is
  // dropped before the selection.
  if (scope.kind != cep_kopya::ScopeKind::Klasor) scope.collection.reset();
  auto selected = must(cep_kopya::select_scope_file_ids(db, scope));
  if (!request.klipler) return selected;
  const std::unordered_set<std::int64_t> asked(request.klipler->begin(), request.klipler->end());
  std::erase_if(selected, [&](std::int64_t id) { return !asked.contains(id); });
  return selected;
}

// Creates one record per file row, in no particular order; the caller restores the order. The
// state comes from the newest 'state' decision, the one with the highest id, so earlier decisions
// on the same clip have no effect.
void read_clip_rows(db::Connection& db, const std::string& ids,
                    std::unordered_map<std::int64_t, KlipKaydi>& records) {
  auto stmt = must(db.prepare(
      with_ids("SELECT f.id, f.file_name, COALESCE(f.duration_ms, 0), f.width, f.height, "
               "f.rotation, f.fps, f.codec, "
               "(SELECT cm.display_name FROM cameras cm WHERE cm.raw_key = f.camera_raw), "
               "COALESCE(f.captured_at, f.mtime), "
               "f.size, f.color_transfer, f.lat, f.lon, f.title, f.note, (SELECT d.value FROM "
               "decisions d WHERE d.file_id = f.id "
               "AND d.kind = 'state' ORDER BY d.id DESC LIMIT 1) FROM files f WHERE f.id IN ({})",
               ids)));
  while (must(stmt.step())) {
    KlipKaydi k;
    k.id = stmt.column_int64(0);
    k.ad = stmt.column_text(1);
    k.sure_ms = non_negative(stmt.column_int64(2));
    const auto width = stmt.column_optional_int64(3), height = stmt.column_optional_int64(4);
    // A missing width or height counts as not upright, and so does a square picture: 1080 by 1920
    // is upright, 1080 by 1080 is not.
    k.dikey = width && height && *height > *width;
    k.kunye.genislik = optional_unsigned<std::uint32_t>(width);
    k.kunye.yukseklik = optional_unsigned<std::uint32_t>(height);
    if (auto r = stmt.column_optional_int64(5)) k.kunye.donus = static_cast<std::int32_t>(*r);
    k.kunye.fps = stmt.column_optional_double(6);
    k.kunye.kodek = stmt.column_optional_text(7);
    k.kunye.kamera = stmt.column_optional_text(8);
    k.kunye.cekim = stmt.column_optional_int64(9);
    k.kunye.boyut_bayt = optional_unsigned<std::uint64_t>(stmt.column_optional_int64(10));
    k.kunye.renk = colour_class(stmt.column_optional_text(11));
    k.kunye.enlem = stmt.column_optional_double(12);
    k.kunye.boylam = stmt.column_optional_double(13);
    k.durum.baslik = stmt.column_optional_text(14);
    k.durum.not_ = stmt.column_optional_text(15);
    k.durum.karar = decision_karar(stmt.column_optional_text(16));
    records.emplace(k.id, std::move(k));
  }
}

// Needs the records from `read_clip_rows` to be there already: rows are attached to existing
// records, and the scene step falls back on the clip's duration.
void read_attachments(db::Connection& db, const std::string& ids,
                      std::unordered_map<std::int64_t, KlipKaydi>& records) {
  attach_rows_by_id(
      db,
      with_ids(
          "SELECT ci.file_id, ci.collection_id FROM collection_items ci WHERE ci.file_id IN ({}) "
          "ORDER BY ci.collection_id",
          ids),
      records,
      [](db::Statement& s, KlipKaydi& k) { k.durum.klasorler.push_back(s.column_int64(1)); });
  attach_rows_by_id(
      db,
      with_ids("SELECT ft.file_id, t.name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE "
               "ft.file_id IN ({}) ORDER BY t.name COLLATE NOCASE",
               ids),
      records,
      [](db::Statement& s, KlipKaydi& k) { k.durum.etiketler.push_back(s.column_text(1)); });
  attach_rows_by_id(
      db,
      with_ids(
          "SELECT file_id, start_ms, end_ms, title, note FROM clips WHERE is_whole_file = 0 AND "
          "file_id IN ({}) ORDER BY start_ms, id",
          ids),
      records, [](db::Statement& s, KlipKaydi& k) {
        eslik::Sahne sahne;
        sahne.bas_ms = non_negative(s.column_int64(1));
        const auto end = s.column_optional_int64(2);
        // A scene without an end runs to the end of the clip, and each scene lasts at least 1 ms.
        // In a clip of 12,000 ms, a start at 5,000 without an end gives 12,000, and a start at
        // 5,000 with an end at 4,000 gives 5,001.
        sahne.son_ms = std::max(end ? non_negative(*end) : k.sure_ms, sahne.bas_ms + 1);
        sahne.baslik = s.column_optional_text(3);
        sahne.not_ = s.column_optional_text(4);
        k.durum.sahneler.push_back(std::move(sahne));
      });
  attach_rows_by_id(
      db,
      with_ids("SELECT file_id, start_ms, end_ms, text, kind, model FROM moments WHERE kind IN "
               "('transcript', 'ocr') AND TRIM(COALESCE(text, '')) <> '' AND file_id IN ({}) "
               "ORDER BY start_ms, id",
               ids),
      records, [](db::Statement& s, KlipKaydi& k) {
        eslik::MetinParcasi piece;
        piece.bas_ms = non_negative(s.column_int64(1));
        if (auto end = s.column_optional_int64(2)) piece.son_ms = non_negative(*end);
        piece.metin = s.column_text(3);
        // Both kinds come from one query; the early return keeps text read from the picture out of
        // the transcript and away from the language choice below.
        if (s.column_text(4) == "ocr") {
          k.yazi.push_back(std::move(piece));
          return;
        }
        k.dokum.push_back(std::move(piece));
        // Once a transcript piece has set the language, later pieces leave it alone. They arrive
        // by start time, so the earliest usable model name decides.
        if (!k.dokum_dili) {
          const auto model = s.column_optional_text(5);
          if (model) k.dokum_dili = transcript_language_code(std::string_view(*model));
        }
      });
  auto version = sense::sense_tagger_version();
  // The join lets through only clips whose labelling is recorded with the tagger version bound
  // here. Labels of a clip recorded under another version are left out altogether.
  auto stmt =
      must(db.prepare(with_ids("SELECT se.file_id, se.anahtar FROM sense_etiket se JOIN "
                               "sense_etiketlenen sl ON sl.file_id = se.file_id AND "
                               "sl.surum = ?1 WHERE se.file_id IN ({}) ORDER BY se.anahtar",
                               ids)));
  must(stmt.bind(1, version));
  while (must(stmt.step())) {
    auto it = records.find(stmt.column_int64(0));
    if (it != records.end()) it->second.sense.push_back(stmt.column_text(1));
  }
}

// Joins the waveforms of all clips into one side file and gives each clip its slice. Waves of 400
// and 300 bytes give the slices (0, 400) and (400, 300), so the order of appending must match the
// offsets recorded.
void read_sound(db::Connection& db, std::vector<KlipKaydi>& clips, const fs::path& veri,
                std::vector<std::string>& side_files) {
  auto stmt = must(db.prepare(
      "SELECT ort_db, tepe_db, olaylar, dalga, dalga_ms FROM ses_izi WHERE file_id = ?1"));
  std::string waves;
  for (auto& k : clips) {
    // One prepared statement serves all clips; it has to be reset before the next id can be bound.
    stmt.reset();
    must(stmt.bind(1, k.id));
    // A clip without a sound row keeps `ses` unset, which differs from a clip with measured levels
    // but no waveform.
    if (!must(stmt.step())) continue;
    eslik::SesBilgisi ses;
    ses.ort_db = stmt.column_double(0);
    ses.tepe_db = stmt.column_double(1);
    ses.olaylar = event_kinds(stmt.column_optional_text(2));
    const auto wave = stmt.column_blob(3);
    if (!wave.empty()) {
      ses.dalga = eslik::Dilim{waves.size(), wave.size()};
      waves.append(reinterpret_cast<const char*>(wave.data()), wave.size());
      ses.dalga_ms = optional_unsigned<std::uint32_t>(stmt.column_optional_int64(4));
    }
    k.ses = std::move(ses);
  }
  if (waves.empty()) return;
  write_whole_file(veri / "sesler", waves);
  side_files.push_back("sesler");
}

std::optional<eslik::VektorBicimi> read_vectors(db::Connection& db, std::vector<KlipKaydi>& clips,
                                                const fs::path& veri, const std::string& model,
                                                std::vector<std::string>& side_files) {
  // The current visual model's vectors only: the phone compares them with
  // words encoded by that model, so another model's vectors would mislead it.
  auto dim_row =
      must(db.prepare("SELECT dim FROM embeddings WHERE model = ?1 GROUP BY dim ORDER BY COUNT(*) "
                      "DESC, dim LIMIT 1"));
  // Frame vectors of one model may be stored in several sizes, but the package states a single
  // one. The size with the most rows wins, and on a tie the smaller.
  must(dim_row.bind(1, model));
  if (!must(dim_row.step())) return std::nullopt;
  const std::int64_t dim = dim_row.column_int64(0);
  if (dim < 1) return std::nullopt;
  auto stmt = must(db.prepare(
      "SELECT start_ms, vec FROM embeddings WHERE file_id = ?1 AND model = ?2 AND dim = ?3 "
      "ORDER BY start_ms, id"));
  HalfFile file(veri / "vektorler");
  for (auto& k : clips) {
    stmt.reset();
    must(stmt.bind(1, k.id));
    must(stmt.bind(2, model));
    must(stmt.bind(3, dim));
    // The count before and after the clip's vectors gives its slice in the shared file. The
    // vectors lie there one after another, in the same order as `times`, so the n-th time belongs
    // to the n-th vector.
    const std::uint64_t before = file.written();
    std::vector<std::uint64_t> times;
    while (must(stmt.step())) {
      const auto blob = stmt.column_blob(1);
      // Four bytes per value are expected, so 512 values need 2,048 bytes. A blob of another
      // length is skipped together with its time, which keeps times and vectors in step.
      if (blob.size() != static_cast<std::size_t>(dim) * 4) continue;
      for (std::int64_t i = 0; i < dim; ++i) {
        // The float is put together from its bytes, lowest first, so the result does not depend on
        // the byte order of the machine.
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
          bits |= static_cast<std::uint32_t>(blob[static_cast<std::size_t>(i * 4 + b)]) << (8 * b);
        must_io(file.put(std::bit_cast<float>(bits)));
      }
      times.push_back(non_negative(stmt.column_int64(0)));
    }
    if (!times.empty())
      k.vektorler = eslik::Vektorler{{before, file.written() - before}, std::move(times)};
  }
  // With nothing written, no format is returned and the file is not listed. The missing format
  // also makes `build` leave out the phone dictionary.
  if (file.written() == 0) return std::nullopt;
  must_io(file.flush());
  side_files.push_back("vektorler");
  return eslik::VektorBicimi{model, static_cast<std::uint32_t>(dim), kVectorBase, kVectorScale};
}

// Finds copies by equal content id and repeats by similar picture hashes. Both searches run over
// the library first and are then cut down to the package, so a group is kept only if at least two
// of its members are in it.
std::vector<eslik::Grup> read_groups(db::Connection& db,
                                     const std::unordered_set<std::int64_t>& in_package) {
  std::vector<eslik::Grup> groups;
  auto stmt = must(db.prepare(
      "SELECT GROUP_CONCAT(id) FROM files WHERE deleted_at IS NULL AND content_id IS NOT NULL "
      "GROUP BY content_id HAVING COUNT(*) > 1"));
  while (must(stmt.step())) {
    std::vector<std::int64_t> members;
    const std::string text = stmt.column_text(0);
    std::size_t at = 0;
    while (at <= text.size()) {
      const auto comma = text.find(',', at);
      const std::string part =
          text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      char* end = nullptr;
      const long long id = std::strtoll(part.c_str(), &end, 10);
      // Only a part that is a number to its last character counts. With "12,7,30" and clips 7 and
      // 30 in the package, the group becomes 7, 30.
      if (!part.empty() && end && *end == '\0' && in_package.contains(id)) members.push_back(id);
      // This has to come before `at` moves on: npos + 1 wraps to 0 and the text would be read from
      // the start again without end.
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    if (members.size() < 2) continue;
    std::ranges::sort(members);
    groups.push_back({eslik::GrupTuru::Kopya, std::move(members)});
  }
  // Clustering sees all the candidates, not just the package's clips, so the package scope does
  // not change how clusters form.
  const auto candidates = must(tekrar::undecided_hashed_clips(db));
  for (const auto& cluster :
       tekrar::cluster_repeats<tekrar::dhash_within>(candidates, tekrar::kRepeatHashLimit)) {
    std::vector<std::int64_t> members;
    for (std::int64_t id : cluster.members)
      if (in_package.contains(id)) members.push_back(id);
    if (members.size() >= 2) groups.push_back({eslik::GrupTuru::Tekrar, std::move(members)});
  }
  return groups;
}

// The order of the steps matters: the dictionary needs the vector size, the layout and labels need
// the chips, and the last label step needs the search rules. With no clips in scope the first
// block is skipped, but tags, collections, layout and rules are still filled in.
eslik::PaketIcerigi build(db::Connection& db, const eslik::PaketIstegi& request,
                          const fs::path& veri, const std::string& language,
                          const std::string& vector_model, const ConceptInput& concepts) {
  eslik::PaketIcerigi content;
  eslik::Katalog& katalog = content.katalog;
  katalog.dil = language;
  const auto ids = package_ids(db, request);
  const std::unordered_set<std::int64_t> in_package(ids.begin(), ids.end());
  if (!ids.empty()) {
    const std::string list = id_list(ids);
    std::unordered_map<std::int64_t, KlipKaydi> records;
    read_clip_rows(db, list, records);
    read_attachments(db, list, records);
    // Walking `ids` rather than the map restores the scope's order. The records are moved out, so
    // whatever follows must work on `katalog.klipler`; an id without a row is left out.
    for (std::int64_t id : ids) {
      auto it = records.find(id);
      if (it != records.end()) katalog.klipler.push_back(std::move(it->second));
    }
    read_sound(db, katalog.klipler, veri, content.veri_adlari);
    katalog.vektor = read_vectors(db, katalog.klipler, veri, vector_model, content.veri_adlari);
    katalog.suzgecler = must(build_filter_chips(db, list, language));
    katalog.gruplar = read_groups(db, in_package);
  }
  auto tags = must(db.prepare("SELECT name FROM tags ORDER BY name COLLATE NOCASE"));
  while (must(tags.step())) katalog.etiketler.push_back(tags.column_text(0));
  // Dictionary words are compared with frame vectors, so without these there is no size to build
  // for and the dictionary is skipped. When vectors exist, a dictionary error ends the whole
  // build, but an empty result is accepted.
  if (katalog.vektor) {
    auto dictionary = build_phone_dictionary(veri, language, katalog.vektor->boyut, concepts);
    if (!dictionary) throw BuildFailure{dictionary.error()};
    katalog.sozluk = std::move(*dictionary);
    if (katalog.sozluk) content.veri_adlari.push_back("sozluk");
  }
  katalog.duzen = build_filter_layout(language, katalog.suzgecler);
  katalog.adlar = build_key_labels(language, katalog.klipler, katalog.suzgecler);
  katalog.arama = build_search_rules(db::ConnectionSettingReader(db), language, katalog.suzgecler);
  complete_key_labels(language, *katalog.arama, katalog.suzgecler, katalog.adlar);
  auto collections = must(db.prepare("SELECT id, name, yuva FROM collections ORDER BY id"));
  while (must(collections.step())) {
    eslik::KlasorBilgi k{collections.column_int64(0), collections.column_text(1), std::nullopt};
    // A slot outside 0 to 255 is left out, since narrowing it to a byte would turn 300 into 44,
    // another key.
    if (auto slot = collections.column_optional_int64(2); slot && *slot >= 0 && *slot <= 255)
      k.tus = static_cast<std::uint8_t>(*slot);
    katalog.klasorler.push_back(std::move(k));
  }
  return content;
}

}  // namespace

// Only the names listed here count as "hdr" or "log". Whatever else is recorded, an empty text
// included, becomes "sdr", while a missing value stays missing.
std::optional<std::string> colour_class(const std::optional<std::string>& transfer) {
  if (!transfer) return std::nullopt;
  if (*transfer == "smpte2084" || *transfer == "arib-std-b67") return "hdr";
  if (*transfer == "s-log3" || *transfer == "s-log3-sgamut3" || *transfer == "apple-log")
    return "log";
  return "sdr";
}

// An empty optional equals neither text, so a clip without a decision also ends in none.
std::optional<eslik::Karar> decision_karar(const std::optional<std::string>& state) {
  if (state == "maybe") return eslik::Karar::Askida;
  if (state == "reject") return eslik::Karar::Reddet;
  return std::nullopt;
}

// Other exceptions, such as std::bad_alloc, pass through to the caller. Side files already written
// into `veri` are not removed here when a later step fails.
std::expected<eslik::PaketIcerigi, std::string> build_package_contents(
    db::Connection& db, const eslik::PaketIstegi& request, const fs::path& veri,
    const std::string& language, const std::string& vector_model, const ConceptInput& concepts) {
  try {
    return build(db, request, veri, language, vector_model, concepts);
  } catch (const BuildFailure& failure) {
    return std::unexpected(failure.message);
  }
}

}  // namespace corvak::eslik_kopru
