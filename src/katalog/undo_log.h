#pragma once
// The undo log `eylemler`: every edit of the catalogue's organisation writes
// its rows here, one group (`grup`) per user action, inside the savepoint of
// the edit itself, so an edit is never committed without its undo rows. Also
// the texts that rows carry: slot references and the JSON snapshots of clip
// ranges, shot lists and slots.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::katalog {

// A list of file ids; repeats are kept unless a writer says otherwise.
using Ids = std::vector<std::int64_t>;

// One row about a clip, as the shared writers take it.
struct UndoRecord {
  std::string tur;
  std::optional<std::string> onceki;
  std::optional<std::string> sonraki;
  std::int64_t file_id = 0;
  bool operator==(const UndoRecord&) const = default;
};

// One row of a batch whose kind is given once for all (write_file_undo_record).
struct FileUndoValue {
  std::optional<std::string> onceki;
  std::optional<std::string> sonraki;
  std::int64_t file_id = 0;
};

// The SQL condition of a live row beyond `undone_at IS NULL`, every column
// written with the query's prefix ("eylemler." or "e."): rows about a
// collection, list or batch always; rows about a clip while the clip is in the
// library, or when their own group took it out.
std::string live_undo_condition(std::string_view prefix);

// MAX(grup) + 1 over every row, undone ones included; 1 when the query fails.
std::int64_t next_undo_group(db::Connection& db);

// Writes the rows as one new group in their order, inside a nested savepoint;
// the group number, 0 for an empty list (nothing opened). No row of a failed
// batch stays.
db::SqlResult<std::int64_t> write_undo_group(db::Connection& db, std::span<const UndoRecord> rows,
                                             std::int64_t created_at);
db::SqlResult<std::int64_t> write_file_undo_record(db::Connection& db, std::string_view tur,
                                                   std::span<const FileUndoValue> rows,
                                                   std::int64_t created_at);

// One `collection_create` or `collection_rename` row in a group of its own.
// Opens no savepoint: the caller's edit holds one.
db::SqlResult<std::int64_t> write_collection_undo_record(db::Connection& db, std::string_view tur,
                                                         std::int64_t collection_id,
                                                         const std::optional<std::string>& onceki,
                                                         const std::optional<std::string>& sonraki,
                                                         std::int64_t created_at);

// The slot a `kutucuk` row names: "slot:list:created_at". The short form (the
// slot alone, or slot and list) names the slot without checking its list.
struct SlotReference {
  std::int64_t slot_id = 0;
  std::optional<std::int64_t> liste_id;
  std::optional<std::int64_t> liste_created_at;  // present exactly when liste_id is read too
  bool operator==(const SlotReference&) const = default;
};
std::string slot_reference_text(std::int64_t slot_id, std::int64_t liste_id,
                                std::int64_t liste_created_at);
// Nothing for NULL or when one of the numbers cannot be read.
std::optional<SlotReference> read_slot_reference(const std::optional<std::string>& text);

// A user clip range (`scene` rows).
struct AralikKaydi {
  std::int64_t id = 0;
  std::int64_t file_id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::optional<std::string> title;
  std::optional<std::string> note;
  bool operator==(const AralikKaydi&) const = default;
};

struct ListeKutucugu {
  std::int64_t id = 0;
  std::int64_t sira = 0;
  std::string ad;
  std::optional<std::int64_t> file_id;
  bool operator==(const ListeKutucugu&) const = default;
};

// A deleted shot list with its slots (`cekim_listesi_sil` rows).
struct ListeFotografi {
  std::string ad;
  std::int64_t sira = 0;
  std::int64_t created_at = 0;
  std::optional<std::string> sablon;
  std::vector<ListeKutucugu> kutucuklar;
  bool operator==(const ListeFotografi&) const = default;
};

// A deleted slot (`kutucuk_sil` rows; the list is the row's koleksiyon_id).
struct KutucukFotografi {
  std::int64_t id = 0;
  std::int64_t liste_created_at = 0;
  std::int64_t sira = 0;
  std::string ad;
  std::optional<std::int64_t> file_id;
  bool operator==(const KutucukFotografi&) const = default;
};

// Compact JSON objects with their keys in the order readers expect.
std::string to_json_text(const AralikKaydi& record);
std::string to_json_text(const ListeFotografi& record);
std::string to_json_text(const KutucukFotografi& record);
// Nothing when the text is not a record of that kind. The list and slot
// snapshots are also read as an array of their five values.
std::optional<AralikKaydi> read_aralik_kaydi(std::string_view text);
std::optional<ListeFotografi> read_liste_fotografi(std::string_view text);
std::optional<KutucukFotografi> read_kutucuk_fotografi(std::string_view text);

}  // namespace corvak::katalog
