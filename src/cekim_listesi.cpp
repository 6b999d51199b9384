/*
 * Reads the shot lists with their slots and clips out of the catalogue, turns them into JSON, and
 * creates new lists. Reading runs two queries and joins their rows in memory by list id, so the
 * number of statements does not grow with the number of lists. The reader works on the connection
 * its caller hands in, whereas creating takes the catalogue lock itself. Creation writes the list
 * row and its slot rows inside one savepoint, so a failed insert leaves neither behind.
 */
#include "cekim_listesi.h"

#include <chrono>
#include <map>

#include "db/savepoint.h"

namespace corvak {

db::SqlResult<std::vector<ShotList>> cekim_listeleri(db::Connection& db) {
  std::vector<ShotList> lists;
  auto read_lists =
      db.prepare("SELECT id, ad, sira, sablon FROM cekim_listeleri ORDER BY sira, id");
  if (!read_lists) return std::unexpected(read_lists.error());
  // Maps a list's id to its position in `lists`. Positions stay valid when the vector grows and
  // moves its elements, which pointers to them would not.
  std::map<std::int64_t, std::size_t> index;
  for (;;) {
    auto row = read_lists->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    index[read_lists->column_int64(0)] = lists.size();
    lists.push_back(ShotList{read_lists->column_int64(0),
                             read_lists->column_text(1),
                             read_lists->column_int64(2),
                             read_lists->column_optional_text(3),
                             {}});
  }
  // The left join keeps slots that have no clip or whose file row is gone. The title is trimmed
  // only for the blank test and is returned as stored, so one of three spaces gives the file name
  // while " Dawn" keeps its leading space.
  auto read_slots = db.prepare(
      "SELECT k.liste_id, k.id, k.sira, k.ad, k.file_id, f.id,\n"
      "       CASE WHEN TRIM(COALESCE(f.title, '')) <> '' THEN f.title ELSE f.file_name END,\n"
      "       f.duration_ms, f.thumb_path, f.atlas_path, f.atlas_hucre_w, f.atlas_hucre_h, "
      "f.atlas_sutun,\n"
      "       f.atlas_hucre_sayisi\n"
      "  FROM cekim_kutucuklari k LEFT JOIN files f ON f.id = k.file_id\n"
      " ORDER BY k.liste_id, k.sira, k.id");
  if (!read_slots) return std::unexpected(read_slots.error());
  for (;;) {
    auto row = read_slots->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    auto owner = index.find(read_slots->column_int64(0));
    // A slot whose list was not among the rows read above is skipped and does not fail the whole
    // read.
    if (owner == index.end()) continue;
    const auto& s = *read_slots;
    ShotSlot slot{s.column_int64(1), s.column_int64(2), s.column_text(3),
                  s.column_optional_int64(4), std::nullopt};
    // Column 5 is f.id, null when the join found no file row. The slot then keeps its own file_id
    // but carries no clip.
    if (s.column_optional_int64(5)) {
      slot.klip = ShotClip{s.column_text(6),
                           s.column_optional_int64(7),
                           s.column_optional_text(8),
                           s.column_optional_text(9),
                           s.column_optional_int64(10),
                           s.column_optional_int64(11),
                           s.column_optional_int64(12),
                           s.column_optional_int64(13)};
    }
    // Rows arrive by sira and id within a list, so appending is enough to keep the slots in order.
    lists[owner->second].kutucuklar.push_back(std::move(slot));
  }
  return lists;
}

namespace {
template <typename T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}
}  // namespace

nlohmann::ordered_json to_json(const std::vector<ShotList>& lists) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& list : lists) {
    nlohmann::ordered_json slots = nlohmann::ordered_json::array();
    for (const auto& slot : list.kutucuklar) {
      // Stays JSON null for a slot without a clip, so the "klip" member is present either way.
      nlohmann::ordered_json klip = nullptr;
      if (slot.klip) {
        const auto& c = *slot.klip;
        klip = {{"ad", c.ad},
                {"duration_ms", or_null(c.duration_ms)},
                {"thumb_path", or_null(c.thumb_path)},
                {"atlas_path", or_null(c.atlas_path)},
                {"atlas_hucre_w", or_null(c.atlas_hucre_w)},
                {"atlas_hucre_h", or_null(c.atlas_hucre_h)},
                {"atlas_sutun", or_null(c.atlas_sutun)},
                {"atlas_hucre_sayisi", or_null(c.atlas_hucre_sayisi)}};
      }
      slots.push_back({{"id", slot.id},
                       {"sira", slot.sira},
                       {"ad", slot.ad},
                       {"file_id", or_null(slot.file_id)},
                       {"klip", std::move(klip)}});
    }
    out.push_back({{"id", list.id},
                   {"ad", list.ad},
                   {"sira", list.sira},
                   {"sablon", or_null(list.sablon)},
                   {"kutucuklar", std::move(slots)}});
  }
  return out;
}

std::expected<std::int64_t, std::string> cekim_listesi_olustur(
    Guarded<db::Connection>& catalogue, const std::string& ad,
    const std::vector<std::string>& kutucuklar, const std::optional<std::string>& sablon) {
  // The guard lives until the function returns, so the savepoint and the row id lookup below run
  // with the connection held throughout.
  auto guard = catalogue.lock();
  if (!guard) return std::unexpected(std::move(guard).error());
  db::Connection& db = **guard;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  if (auto opened = db::open_savepoint(db); !opened) return std::unexpected(opened.error().message);
  auto fail = [&](const db::SqliteError& error) -> std::expected<std::int64_t, std::string> {
    db::rollback_savepoint(db);
    return std::unexpected(error.message);
  };
  // The new list goes one past the highest sira: lists at 0 and 4 give 5, and an empty table gives
  // -1 + 1 = 0. A system clock set before 1970 is stored as 0.
  auto made = db.execute(
      "INSERT INTO cekim_listeleri (ad, sira, created_at, sablon)\n"
      "     VALUES (?1, (SELECT COALESCE(MAX(sira), -1) + 1 FROM cekim_listeleri), ?2, ?3)",
      ad, std::max<std::int64_t>(now, 0), sablon);
  if (!made) return fail(made.error());
  // Has to be read before the slots go in, because each slot insert replaces the connection's last
  // row id.
  auto id = db.query_int64("SELECT last_insert_rowid()");
  if (!id) return fail(id.error());
  // Slots are numbered from 0 in the order of the names; an empty vector makes a list without
  // slots.
  std::int64_t sira = 0;
  for (const auto& name : kutucuklar) {
    auto slot = db.execute("INSERT INTO cekim_kutucuklari (liste_id, sira, ad) VALUES (?1, ?2, ?3)",
                           *id, sira++, name);
    if (!slot) return fail(slot.error());
  }
  if (auto released = db::release_savepoint(db); !released)
    return std::unexpected(released.error().message);
  return *id;
}

}  // namespace corvak
