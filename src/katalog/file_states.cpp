#include "katalog/file_states.h"

#include <utility>

#include "app/read_beside.h"
#include "katalog/relink.h"
#include "platform/path_queries.h"
#include "platform/volumes.h"

namespace corvak::katalog {
namespace {

struct IdPath {
  std::int64_t id = 0;
  std::string path;
};

db::SqlResult<std::vector<IdPath>> load_id_paths(db::Connection& db,
                                                 std::span<const std::int64_t> ids) {
  // The ids are written as numbers, never as text from the page.
  std::string list;
  for (std::int64_t id : ids) {
    if (!list.empty()) list += ',';
    list += std::to_string(id);
  }
  auto statement =
      db.prepare("SELECT id, path FROM files WHERE deleted_at IS NULL AND id IN (" + list + ")");
  if (!statement) return std::unexpected(statement.error());
  std::vector<IdPath> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    rows.push_back({statement->column_int64(0), statement->column_text(1)});
  }
  return rows;
}

}  // namespace

std::expected<std::vector<kayip_izci::FileState>, std::string> file_states_of(
    Guarded<db::Connection>& catalogue, std::span<const std::int64_t> ids) {
  ids = ids.first(std::min(ids.size(), kMostFileStateIds));
  if (ids.empty()) return std::vector<kayip_izci::FileState>{};
  std::vector<IdPath> rows;
  {
    auto held = catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto loaded = load_id_paths(**held, ids);
    if (!loaded) return std::unexpected(loaded.error().message);
    rows = std::move(*loaded);
  }
  VolumeAvailabilityMemo memo;
  std::vector<kayip_izci::FileState> states;
  states.reserve(rows.size());
  for (const IdPath& row : rows) {
    kayip_izci::FileState state{.id = row.id};
    const FilePresence presence = file_presence(row.path);
    if (std::holds_alternative<FileUnreadable>(presence)) {
      state.erisilemiyor = true;
    } else if (std::holds_alternative<FileMissing>(presence)) {
      if (volume_available_cached(memo, row.path))
        state.kayip = true;
      else
        state.cevrimdisi = true;
    }
    if (!state.cevrimdisi) {
      kayip_izci::toggle_tracked_file_id(kayip_izci::TrackedSet::Missing, row.id, state.kayip);
      kayip_izci::toggle_tracked_file_id(kayip_izci::TrackedSet::Unreachable, row.id,
                                         state.erisilemiyor);
    }
    states.push_back(state);
  }
  return states;
}

std::expected<std::int64_t, std::string> count_missing_files(app::AppState& state) {
  std::expected<std::vector<kayip_izci::LiveFile>, std::string> loaded;
  auto read = app::read_beside_lock(
      state, [&](db::Connection& db) { loaded = kayip_izci::load_live_files(db); });
  if (!read) return std::unexpected(std::move(read).error());
  if (!loaded) return std::unexpected(std::move(loaded).error());
  const std::vector<kayip_izci::LiveFile> live = std::move(*loaded);
  const auto missing = missing_live_files(live);
  kayip_izci::FileIdSet ids;
  for (const auto& file : missing) ids.insert(file.id);
  kayip_izci::replace_missing_file_ids(std::move(ids));
  return static_cast<std::int64_t>(missing.size());
}

}  // namespace corvak::katalog
