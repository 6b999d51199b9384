/*
 * Writes groups of actions to the eylemler table and converts the before and after values of the
 * more complex kinds to and from text. The batch writers share write_rows, which gives all rows of
 * a call one group number and inserts them inside a savepoint. Snapshots are written as JSON
 * objects and slot references as numbers joined by colons. The readers check shape and types
 * before converting and return none for malformed text, leaving it to the caller whether that is a
 * skip or an error.
 */
#include "katalog/undo_log.h"

#include <charconv>

#include <nlohmann/json.hpp>

#include "db/savepoint.h"
#include "runtime/try.h"

namespace corvak::katalog {
namespace {

using ordered = nlohmann::ordered_json;

// The number after the highest one in use: 42 after 41, and 1 for an empty table.
constexpr std::string_view kNextGroup = "SELECT COALESCE(MAX(grup), 0) + 1 FROM eylemler";
constexpr std::string_view kInsertRow =
    "INSERT INTO eylemler (grup, tur, file_id, onceki, sonraki, created_at) VALUES (?1, ?2, ?3, "
    "?4, ?5, ?6)";

// The shared body of both batch writers: one prepared insert run per row.
template <typename Row, typename TurOf>
db::SqlResult<std::int64_t> write_rows(db::Connection& db, std::span<const Row> rows,
                                       std::int64_t created_at, TurOf tur_of) {
  // Nothing is written for an empty batch, and 0 tells the caller that there is no group.
  if (rows.empty()) return 0;
  // Taken once, before the first insert. Asked again per row, the maximum would have grown and
  // every row would land in a group of its own.
  const std::int64_t group = next_undo_group(db);
  CORVAK_TRY(db::open_savepoint(db));
  // A failed prepare, bind or insert goes through here, so a batch that breaks at its third row
  // does not leave the first two behind.
  auto fail = [&](db::SqliteError error) -> db::SqlResult<std::int64_t> {
    db::rollback_savepoint(db);
    return std::unexpected(std::move(error));
  };
  auto insert = db.prepare(kInsertRow);
  if (!insert) return fail(insert.error());
  for (const Row& row : rows) {
    // SQLite accepts new bindings only on a statement that has been reset since its last run.
    insert->reset();
    if (auto bound =
            insert->bind_all(group, tur_of(row), row.file_id, row.onceki, row.sonraki, created_at);
        !bound) {
      return fail(bound.error());
    }
    if (auto ran = insert->run(); !ran) return fail(ran.error());
  }
  CORVAK_TRY(db::release_savepoint(db));
  return group;
}

// The whole piece must be a number. An empty piece is refused, so "12:" or "12::5" makes the
// entire reference unreadable.
std::optional<std::int64_t> decimal(std::string_view text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [at, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || at != end || text.empty()) return std::nullopt;
  return value;
}

// An absent value is written as an explicit null, so the key or array position is still there.
ordered optional_text(const std::optional<std::string>& text) {
  return text ? ordered(*text) : ordered(nullptr);
}
ordered optional_id(const std::optional<std::int64_t>& id) {
  return id ? ordered(*id) : ordered(nullptr);
}

// With exceptions turned off, the parser reports bad JSON as a discarded value, which becomes none
// here.
std::optional<nlohmann::json> parse(std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::nullopt;
  return value;
}

// A number written as 3.0 is a float to the parser and does not pass.
bool is_int(const nlohmann::json& v) { return v.is_number_integer(); }

// A required integer member; false when missing or of another type.
bool read_int(const nlohmann::json& object, const char* key, std::int64_t& out) {
  auto it = object.find(key);
  if (it == object.end() || !is_int(*it)) return false;
  out = it->get<std::int64_t>();
  return true;
}

// An optional text member: missing or null is none; another type fails.
bool read_optional_text(const nlohmann::json& object, const char* key,
                        std::optional<std::string>& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// On null, out is left untouched, so callers pass one that is already empty.
bool read_optional_id(const nlohmann::json& v, std::optional<std::int64_t>& out) {
  if (v.is_null()) return true;
  if (!is_int(v)) return false;
  out = v.get<std::int64_t>();
  return true;
}

std::optional<ListeKutucugu> read_list_slot(const nlohmann::json& v) {
  // One slot is an array of exactly id, sira, ad and file_id, such as [5, 2, "A", null]. The size
  // is tested first because indexing a const array past its end is undefined.
  if (!v.is_array() || v.size() != 4 || !is_int(v[0]) || !is_int(v[1]) || !v[2].is_string())
    return std::nullopt;
  ListeKutucugu slot{v[0].get<std::int64_t>(), v[1].get<std::int64_t>(), v[2].get<std::string>(),
                     std::nullopt};
  if (!read_optional_id(v[3], slot.file_id)) return std::nullopt;
  return slot;
}

}  // namespace

// A row counts as live if it has no file, if its file is not marked deleted, or if its own group
// also holds a not yet undone removal of that file, since undoing that group can bring the file
// back. The row's own undone_at is not tested here. The prefix is pasted in as it is, dot
// included, and has to name the outer table: a bare grup inside EXISTS would mean kc.grup.
std::string live_undo_condition(std::string_view prefix) {
  const std::string p(prefix);
  return "(" + p + "file_id IS NULL OR " + p +
         "file_id NOT IN (SELECT id FROM files WHERE deleted_at IS NOT NULL) OR EXISTS (SELECT 1 "
         "FROM eylemler kc WHERE kc.grup = " +
         p + "grup AND kc.file_id = " + p +
         "file_id AND kc.tur = 'kutuphaneden_cikar' AND kc.undone_at IS NULL))";
}

std::int64_t next_undo_group(db::Connection& db) {
  auto group = db.query_int64(kNextGroup);
  return group ? *group : 1;
}

db::SqlResult<std::int64_t> write_undo_group(db::Connection& db, std::span<const UndoRecord> rows,
                                             std::int64_t created_at) {
  return write_rows(db, rows, created_at,
                    [](const UndoRecord& r) -> const std::string& { return r.tur; });
}

db::SqlResult<std::int64_t> write_file_undo_record(db::Connection& db, std::string_view tur,
                                                   std::span<const FileUndoValue> rows,
                                                   std::int64_t created_at) {
  // All rows of this batch get the same tur, whereas write_undo_group takes it from each record.
  return write_rows(db, rows, created_at, [tur](const FileUndoValue&) { return tur; });
}

db::SqlResult<std::int64_t> write_collection_undo_record(db::Connection& db, std::string_view tur,
                                                         std::int64_t collection_id,
                                                         const std::optional<std::string>& onceki,
                                                         const std::optional<std::string>& sonraki,
                                                         std::int64_t created_at) {
  const std::int64_t group = next_undo_group(db);
  // A single insert is atomic by itself, so no savepoint is opened. The row names a collection and
  // no file.
  auto written = db.execute(
      "INSERT INTO eylemler (grup, tur, koleksiyon_id, onceki, sonraki, created_at) VALUES (?1, "
      "?2, ?3, ?4, ?5, ?6)",
      group, tur, collection_id, onceki, sonraki, created_at);
  if (!written) return std::unexpected(written.error());
  return group;
}

std::string slot_reference_text(std::int64_t slot_id, std::int64_t liste_id,
                                std::int64_t liste_created_at) {
  return std::to_string(slot_id) + ":" + std::to_string(liste_id) + ":" +
         std::to_string(liste_created_at);
}

// Accepts one to three numbers. "12:3:1000" gives slot 12, list 3 and creation time 1000; "12"
// gives the slot alone, and so does "12:3", because a list id without its creation time is
// dropped.
std::optional<SlotReference> read_slot_reference(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::vector<std::int64_t> numbers;
  std::string_view rest = *text;
  for (;;) {
    // Without a further colon the position is npos, and substr then takes all that is left as the
    // last number.
    const auto colon = rest.find(':');
    auto number = decimal(rest.substr(0, colon));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  if (numbers.size() > 3) return std::nullopt;
  // The first element exists, because the loop stores at least one number before it can end.
  SlotReference ref{numbers[0], std::nullopt, std::nullopt};
  if (numbers.size() == 3) {
    ref.liste_id = numbers[1];
    ref.liste_created_at = numbers[2];
  }
  return ref;
}

std::string to_json_text(const AralikKaydi& r) {
  ordered j;
  j["id"] = r.id;
  j["file_id"] = r.file_id;
  j["start_ms"] = r.start_ms;
  j["end_ms"] = r.end_ms;
  j["title"] = optional_text(r.title);
  j["note"] = optional_text(r.note);
  return j.dump();
}

// The slots become plain arrays whose order must match read_list_slot; the list itself is an
// object with named keys.
std::string to_json_text(const ListeFotografi& r) {
  ordered slots = ordered::array();
  for (const auto& s : r.kutucuklar)
    slots.push_back(ordered::array({s.id, s.sira, s.ad, optional_id(s.file_id)}));
  ordered j;
  j["ad"] = r.ad;
  j["sira"] = r.sira;
  j["created_at"] = r.created_at;
  j["sablon"] = optional_text(r.sablon);
  j["kutucuklar"] = std::move(slots);
  return j.dump();
}

// The list's id is not in the snapshot; restore_slot takes it from the row's koleksiyon_id and
// compares liste_created_at with that list.
std::string to_json_text(const KutucukFotografi& r) {
  ordered j;
  j["id"] = r.id;
  j["liste_created_at"] = r.liste_created_at;
  j["sira"] = r.sira;
  j["ad"] = r.ad;
  j["file_id"] = optional_id(r.file_id);
  return j.dump();
}

std::optional<AralikKaydi> read_aralik_kaydi(std::string_view text) {
  auto j = parse(text);
  if (!j || !j->is_object()) return std::nullopt;
  AralikKaydi r;
  // Both texts may be missing, the four integers may not.
  if (!read_int(*j, "id", r.id) || !read_int(*j, "file_id", r.file_id) ||
      !read_int(*j, "start_ms", r.start_ms) || !read_int(*j, "end_ms", r.end_ms) ||
      !read_optional_text(*j, "title", r.title) || !read_optional_text(*j, "note", r.note)) {
    return std::nullopt;
  }
  return r;
}

// Reads two shapes: the object that to_json_text writes, and an array of five in the order ad,
// sira, created_at, sablon, kutucuklar. Both fill the same variables, so the checks below serve
// either one.
std::optional<ListeFotografi> read_liste_fotografi(std::string_view text) {
  auto j = parse(text);
  if (!j) return std::nullopt;
  nlohmann::json ad, sira, created_at, sablon, kutucuklar;
  if (j->is_object()) {
    // Checked first because operator[] on a non-const object would insert a null for a missing
    // key. Only sablon may be absent.
    for (const char* key : {"ad", "sira", "created_at", "kutucuklar"})
      if (!j->contains(key)) return std::nullopt;
    ad = (*j)["ad"];
    sira = (*j)["sira"];
    created_at = (*j)["created_at"];
    sablon = j->value("sablon", nlohmann::json());
    kutucuklar = (*j)["kutucuklar"];
  } else if (j->is_array() && j->size() == 5) {
    ad = (*j)[0];
    sira = (*j)[1];
    created_at = (*j)[2];
    sablon = (*j)[3];
    kutucuklar = (*j)[4];
  } else {
    return std::nullopt;
  }
  // The types must be settled before the conversions below, since get throws on a value of the
  // wrong type.
  if (!ad.is_string() || !is_int(sira) || !is_int(created_at) || !kutucuklar.is_array() ||
      !(sablon.is_null() || sablon.is_string())) {
    return std::nullopt;
  }
  ListeFotografi r{ad.get<std::string>(),
                   sira.get<std::int64_t>(),
                   created_at.get<std::int64_t>(),
                   std::nullopt,
                   {}};
  if (sablon.is_string()) r.sablon = sablon.get<std::string>();
  for (const auto& slot : kutucuklar) {
    auto read = read_list_slot(slot);
    // One malformed slot rejects the whole snapshot, so a list is not restored with part of its
    // slots.
    if (!read) return std::nullopt;
    r.kutucuklar.push_back(std::move(*read));
  }
  return r;
}

// Takes an object or an array of five like the list reader, but the array's order is id,
// liste_created_at, sira, ad, file_id.
std::optional<KutucukFotografi> read_kutucuk_fotografi(std::string_view text) {
  auto j = parse(text);
  if (!j) return std::nullopt;
  nlohmann::json id, liste_created_at, sira, ad, file_id;
  if (j->is_object()) {
    for (const char* key : {"id", "liste_created_at", "sira", "ad"})
      if (!j->contains(key)) return std::nullopt;
    id = (*j)["id"];
    liste_created_at = (*j)["liste_created_at"];
    sira = (*j)["sira"];
    ad = (*j)["ad"];
    file_id = j->value("file_id", nlohmann::json());
  } else if (j->is_array() && j->size() == 5) {
    id = (*j)[0];
    liste_created_at = (*j)[1];
    sira = (*j)[2];
    ad = (*j)[3];
    file_id = (*j)[4];
  } else {
    return std::nullopt;
  }
  if (!is_int(id) || !is_int(liste_created_at) || !is_int(sira) || !ad.is_string())
    return std::nullopt;
  KutucukFotografi r{id.get<std::int64_t>(), liste_created_at.get<std::int64_t>(),
                     sira.get<std::int64_t>(), ad.get<std::string>(), std::nullopt};
  // A null or missing file_id means the slot was empty; any other non-integer rejects the
  // snapshot.
  if (!read_optional_id(file_id, r.file_id)) return std::nullopt;
  return r;
}

}  // namespace corvak::katalog
