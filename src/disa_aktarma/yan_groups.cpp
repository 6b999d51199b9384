// The settlement of clips with companions after a delivery run: a group is
// either wholly delivered (and in move mode its sources go to the trash
// together), or every source of it stays where it was.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

#include "disa_aktarma/yan.h"
#include "platform/desktop_trash.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/percent.h"
#include "transfer/target_work.h"
#include "transfer/verified_copy.h"
#include "trash/trash.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSidecarFailedKey = "export.sidecar_failed";

// Union-find lookup that shortens the chain as it walks by pointing each visited id at its
// grandparent. With parent {1:1, 2:1, 3:2}, a lookup of 3 sets parent[3] to 1 and returns 1. The
// id must already be in the map, since at() throws otherwise.
std::int64_t find_root(std::map<std::int64_t, std::int64_t>& parent, std::int64_t id) {
  while (parent.at(id) != id) id = parent[id] = parent.at(parent.at(id));
  return id;
}

// Groups in ascending order of their roots, items in plan order.
std::map<std::int64_t, std::vector<const PlanItem*>> group_items(
    const std::vector<PlanItem>& items) {
  std::map<std::int64_t, std::int64_t> parent;
  // Each id starts as its own root before any lookup; a clip with several items still gets one
  // node, because emplace ignores a repeated key.
  for (const auto& item : items) parent.emplace(item.file_id, item.file_id);
  std::map<std::string, std::int64_t> first_by_path;
  // Items that share a source path tie their clips together. If clips 5 and 9 both list the same
  // companion, 9 is hung under 5. The smaller root always wins, so a group's key is the lowest
  // file id in it.
  for (const auto& item : items) {
    auto [it, fresh] = first_by_path.emplace(item.old_path, item.file_id);
    if (fresh) continue;
    const std::int64_t a = find_root(parent, it->second), b = find_root(parent, item.file_id);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
  std::map<std::int64_t, std::vector<const PlanItem*>> groups;
  // The groups hold pointers into the caller's vector, which must outlive them and must not be
  // resized meanwhile.
  for (const auto& item : items) groups[find_root(parent, item.file_id)].push_back(&item);
  return groups;
}

bool run_ended(const AktarmaSayaci& t) { return t.durduruldu || t.kopan_birim || t.dolan_hedef; }

void mark_missing(AktarmaSayaci& tally, const std::vector<const PlanItem*>& group) {
  for (const PlanItem* item : group)
    if (std::ranges::find(tally.eksik_klipler, item->file_id) == tally.eksik_klipler.end())
      tally.eksik_klipler.push_back(item->file_id);
}

// A clip and its companions can carry the same file id, so this counts clips rather than files:
// one clip with two companions gives 1.
std::size_t distinct_ids(const std::vector<const PlanItem*>& group) {
  std::set<std::int64_t> ids;
  for (const PlanItem* item : group) ids.insert(item->file_id);
  return ids.size();
}

// Where a trashed file now lies: its restore record names the path it came
// from (absolute, or relative to the volume for a volume's own trash).
std::optional<fs::path> trashed_place(const fs::path& trash, const fs::path& original) {
  std::error_code ec;
  // A path that is a regular file is the trashed file itself; anything else is searched as a trash
  // folder with "info" and "files" inside. An unreadable folder ends the search without a result,
  // which put_back reports as not found.
  if (fs::is_regular_file(trash, ec)) return trash;
  for (fs::directory_iterator it(trash / "info", ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().extension() != ".trashinfo") continue;
    std::ifstream in(it->path());
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("Path=")) continue;
      const std::string from = percent_decode(line.substr(5));
      // A record "DCIM/a.mov" matches the original "/mnt/card/DCIM/a.mov" by its ending; the added
      // slash keeps it from matching "/mnt/card/XDCIM/a.mov". The stem drops ".trashinfo", which
      // leaves the name used under "files".
      if (from == original.native() || original.native().ends_with("/" + from))
        return trash / "files" / it->path().stem();
    }
  }
  return std::nullopt;
}

struct Trashed {
  fs::path original;
  fs::path trash;
};

// Puts the moved files back, the latest first; every failure is added to the text.
std::string put_back(std::vector<Trashed>& moved, std::string failure) {
  // A file that cannot go back does not end the loop, so the rest still get their chance.
  for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
    const auto place = trashed_place(it->trash, it->original);
    std::string why;
    if (!place) {
      why = "dosya çöp kutusunda bulunamadı";
    } else if (auto back = rename_no_replace(*place, it->original); !back) {
      why = os_error_text(back.error().os_errno);
    } else {
      // Its restore record would offer a file that is no longer there.
      if (place->parent_path().filename() == "files") {
        std::error_code ec;
        fs::remove(place->parent_path().parent_path() / "info" /
                       (place->filename().native() + ".trashinfo"),
                   ec);
      }
      continue;
    }
    failure += fill_in("; geri konamadı {}: {}", it->original.native(), why);
  }
  return failure;
}

// lstat does not follow links, so a symlink now standing at the source path counts as a change, as
// does any comparison result other than Identical.
bool source_changed(const PlanItem& item, const fs::path& target) {
  struct stat st {};
  if (::lstat(item.old_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  return transfer::files_identical(item.old_path, target) != transfer::TargetOutcome::Identical;
}

// Books the whole group as one failure. For one clip with two companions, failed and kaynak_kaldi
// each rise by 1, and only the first companion enters the list of failed files.
void fail_group(AktarmaSayaci& tally, const std::vector<const PlanItem*>& group,
                const std::string& reason) {
  write_log_line(kLogError, fill_in("yan dosya grubu tamamlanamadı: {}", reason));
  tally.yan_dosya_hatasi = std::string(kSidecarFailedKey);
  ++tally.failed;
  tally.kaynak_kaldi += distinct_ids(group);
  for (const PlanItem* item : group) {
    if (item->yan_dosya) {
      append_failed_file(tally, item->new_name, "sidecar");
      break;
    }
  }
  mark_missing(tally, group);
}

// Next also covers a group that failed; only a requested stop ends the settlement of the groups
// after it.
enum class Settled { Next, Stop };

// Compares every source still present with its target before moving any, so one difference fails
// the group with nothing touched. The sources then go to the trash one by one, and a failure puts
// the earlier ones back. Catalogue paths change last, so a group that was put back keeps its old
// ones.
Settled settle_moved_group(const std::vector<const PlanItem*>& group,
                           const DeliveryContext& context, AktarmaSayaci& tally) {
  auto stop = [&] {
    if (context.stop_requested && context.stop_requested()) {
      tally.durduruldu = true;
      return true;
    }
    return false;
  };
  if (stop()) return Settled::Stop;
  bool changed = false;
  for (const PlanItem* item : group) {
    // Calls on the clip's card while the loop is watched (see delivery.cpp).
    const transfer::TargetWork::Call call(item->old_path);
    struct stat st {};
    // A source that is already gone is not a change; the trash loop below skips it too.
    if (::stat(item->old_path.c_str(), &st) != 0) continue;
    if (source_changed(*item, planned_target_path(context.target_root, *item))) {
      changed = true;
      break;
    }
  }
  std::vector<fs::path> sources;
  // A companion shared by two clips is listed once, or the second attempt would look for a file
  // already moved. Items marked ek or yalniz_kopya keep their sources.
  auto add_source = [&](const PlanItem* item) {
    if (item->ek || item->yalniz_kopya) return;
    if (std::ranges::find(sources, fs::path(item->old_path)) == sources.end())
      sources.emplace_back(item->old_path);
  };
  // Companions are queued ahead of the clips, so a companion that cannot be trashed fails the
  // group before any clip has moved.
  for (const PlanItem* item : group)
    if (item->yan_dosya) add_source(item);
  for (const PlanItem* item : group)
    if (!item->yan_dosya) add_source(item);
  // The last point at which a stop is heeded. Once the first source is in the trash the group runs
  // to its end, since stopping halfway would split it.
  if (stop()) return Settled::Stop;
  if (changed) {
    fail_group(tally, group, "kaynak doğrulamadan sonra değişti");
    return Settled::Next;
  }
  std::vector<Trashed> moved;
  for (const auto& source : sources) {
    const transfer::TargetWork::Call call(source);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) continue;
    auto trashed = trash::move_to_trash(source);
    if (!trashed) {
      fail_group(tally, group, put_back(moved, trashed.error()));
      return Settled::Next;
    }
    // put_back needs both paths: where the file came from and what move_to_trash returned.
    moved.push_back({source, *trashed});
  }
  // Only a clip's own items get a new catalogue path, not companions or ek items. A failed update
  // is logged and counted but undoes nothing, as the sources are already in the trash.
  for (const PlanItem* item : group) {
    if (item->yan_dosya || item->ek || !context.update_catalogue_path) continue;
    const fs::path target = planned_target_path(context.target_root, *item);
    if (auto failure =
            context.update_catalogue_path(item->file_id, target.native(), item->new_name)) {
      write_log_line(kLogError, fill_in("katalog yolu güncellenemedi: {}", *failure));
      ++tally.yol_yazilamadi;
    }
  }
  return Settled::Next;
}

}  // namespace

void finish_sidecar_groups(const std::vector<PlanItem>& items, const DeliveryContext& context,
                           AktarmaSayaci& tally) {
  // A target path in any of these four lists counts as delivered, so the lists must be filled
  // before this runs.
  std::set<std::string> delivered;
  for (const auto* list :
       {&tally.manifest, &tally.atlananlar, &tally.yan_manifest, &tally.yan_atlananlar})
    for (const auto& k : *list) delivered.insert(k.new_path);
  for (const auto& [root, group] : group_items(items)) {
    if (std::ranges::none_of(group, [](const PlanItem* i) { return i->yan_dosya.has_value(); }))
      continue;
    bool complete = true;
    // One item without a delivered target, or one clip already marked missing, makes the whole
    // group incomplete.
    for (const PlanItem* item : group) {
      if (std::ranges::find(tally.eksik_klipler, item->file_id) != tally.eksik_klipler.end() ||
          !delivered.contains(planned_target_path(context.target_root, *item).native())) {
        complete = false;
        break;
      }
    }
    if (!complete) {
      // After an ended run, undelivered companions are expected, so no companion error is set; the
      // clips are still marked missing.
      if (!run_ended(tally)) tally.yan_dosya_hatasi = std::string(kSidecarFailedKey);
      mark_missing(tally, group);
      continue;
    }
    // A copy run has nothing left to do for a complete group, and an ended run leaves its sources
    // in place.
    if (!context.is_move || run_ended(tally)) continue;
    if (settle_moved_group(group, context, tally) == Settled::Stop) return;
  }
}

}  // namespace corvak::disa_aktarma
