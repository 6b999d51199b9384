#include "katalog/file_states.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <source_location>
#include <system_error>
#include <thread>
#include <utility>

#include "app/read_beside.h"
#include "katalog/relink.h"
#include "katalog/volume_groups.h"
#include "platform/path_queries.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/volume_call_guard.h"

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

// How many volumes are asked at once (each keeps two threads while it hangs).
constexpr std::size_t kVolumesAskedAtOnce = 8;

// The states of one volume's files, looked at in one watched call; none when
// the volume did not answer or has a call still stuck (it is not asked again).
std::optional<std::vector<kayip_izci::FileState>> look_at_files(const VolumeRows& group,
                                                                const std::vector<IdPath>& rows) {
  const auto& [volume, members] = group;
  if (volume_has_call_left(volume)) return std::nullopt;
  std::vector<std::string> paths;
  for (const std::size_t i : members) paths.push_back(rows[i].path);
  auto answer = call_on_volume(paths.front(), [paths] {
    VolumeAvailabilityMemo memo;
    std::vector<kayip_izci::FileState> found(paths.size());
    for (std::size_t k = 0; k < paths.size(); ++k) {
      const FilePresence presence = file_presence(paths[k]);
      if (std::holds_alternative<FileUnreadable>(presence)) {
        found[k].erisilemiyor = true;
      } else if (std::holds_alternative<FileMissing>(presence)) {
        if (volume_available_cached(memo, paths[k]))
          found[k].kayip = true;
        else
          found[k].cevrimdisi = true;
      }
    }
    return found;
  });
  if (!answer.answered()) return std::nullopt;
  return std::move(*answer.value);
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
  std::vector<kayip_izci::FileState> states;
  states.reserve(rows.size());
  for (const IdPath& row : rows) states.push_back({.id = row.id});
  std::vector<bool> looked(rows.size(), false);
  const std::vector<VolumeRows> groups = rows_by_volume(rows, &IdPath::path);
  // Each volume is its own watched call, and they are waited for together: two
  // cards that hang keep the answer one stall limit, not one each. The threads
  // below only wait; this one is where the calls are asked for.
  check_volume_call(std::source_location::current());
  std::vector<std::optional<std::vector<kayip_izci::FileState>>> found(groups.size());
  std::atomic<std::size_t> next{0};
  const auto ask = [&] {
    for (std::size_t g = next++; g < groups.size(); g = next++)
      found[g] = look_at_files(groups[g], rows);
  };
  {
    std::vector<std::jthread> waiters;
    for (std::size_t t = 1; t < std::min(groups.size(), kVolumesAskedAtOnce); ++t) {
      try {
        waiters.emplace_back(ask);
      } catch (const std::system_error&) {
        break;  // fewer at once: the rest are asked here
      }
    }
    ask();
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (!found[g]) continue;
    const std::vector<std::size_t>& members = groups[g].second;
    for (std::size_t k = 0; k < members.size(); ++k) {
      const std::size_t i = members[k];
      (*found[g])[k].id = rows[i].id;
      states[i] = (*found[g])[k];
      looked[i] = true;
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    kayip_izci::FileState& state = states[i];
    // Its volume did not answer: its status cannot be read, and nothing
    // was learnt that would change the tracked sets.
    if (!looked[i]) {
      state.erisilemiyor = true;
      continue;
    }
    if (!state.cevrimdisi) {
      kayip_izci::toggle_tracked_file_id(kayip_izci::TrackedSet::Missing, state.id, state.kayip);
      kayip_izci::toggle_tracked_file_id(kayip_izci::TrackedSet::Unreachable, state.id,
                                         state.erisilemiyor);
    }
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
