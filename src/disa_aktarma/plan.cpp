/*
 * Turns catalogue rows into an export plan: a folder and a file name for each delivered clip, with
 * totals and what had to be left out. load_export_rows reads the clips and settles which folder
 * names apply to them; plan_clip_items drops duplicates, groups the clips by rendered folder and
 * names them in order. build_export_plan wraps that: it sets aside clips on unreachable volumes
 * first, then picks the project folder, renames against files already on the target, adds
 * companions and finally computes the totals. That order matters, as the later steps read the
 * items the earlier ones settled. Apart from the short-lived clone probe, the planning here only
 * looks at the disk.
 */
#include "disa_aktarma/plan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "disa_aktarma/templates.h"
#include "disa_aktarma/yan.h"
#include "platform/path_queries.h"
#include "platform/volumes.h"
#include "runtime/files.h"
#include "runtime/path_order.h"
#include "runtime/text.h"
#include "runtime/unicode_case.h"
#include "search/filter_keys.h"
#include "transfer/dual_copy.h"
#include "trash/trash.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;

// {4, 9} gives "4,9". The values are integers, so they can go into the SQL text without quoting.
std::string id_list(const std::vector<std::int64_t>& ids) {
  std::string out;
  for (const std::int64_t id : ids) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
  }
  return out;
}

// Decisions are kept as rows, and the one with the highest id is the clip's current state; NULL
// when it has none.
constexpr std::string_view kStateExpression =
    "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id "
    "DESC "
    "LIMIT 1)";

// Pieces are trimmed, and blank or repeated ones are dropped with the first order kept: "A", " B
// ", "A" joined by the separator give A and B.
std::vector<std::string> split_recorded_folders(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t at = text.find(kUnitSeparator, start);
    const std::string piece(
        trim_white(text.substr(start, at == std::string_view::npos ? text.npos : at - start)));
    if (!piece.empty() && std::ranges::find(out, piece) == out.end()) out.push_back(piece);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

// One clip in one folder. `row` indexes the rows given to plan_clip_items, and `folder` is the
// name the templates are rendered with, none for a clip without folders.
struct Placement {
  std::size_t row;
  std::optional<std::string> folder;
};

// The members that land in one folder. `path` keeps the first spelling met, while `key` decides
// equality, so "Day 1" and "day 1" become one folder.
struct FolderGroup {
  std::string path;
  std::string key;  // lower-cased
  std::vector<Placement> members;
};

// The project folder usually does not exist yet, so the device is taken from the closest ancestor
// that does. None means it could not be found out, which callers must not read as "same device".
std::optional<dev_t> device_of_nearest(const fs::path& p) {
  const auto existing = nearest_existing_ancestor(p);
  if (!existing) return std::nullopt;
  struct stat st {};
  if (::stat(existing->c_str(), &st) != 0) return std::nullopt;
  return st.st_dev;
}

// "a/b/c" gives "a", "a/b", "a/b/c". Empty pieces are skipped, so doubled or trailing slashes add
// nothing and an empty dir gives no part.
std::vector<std::string> leading_parts(const std::string& dir) {
  std::vector<std::string> out;
  std::string joined;
  std::size_t start = 0;
  while (start <= dir.size()) {
    const std::size_t at = dir.find('/', start);
    const std::string piece =
        dir.substr(start, at == std::string::npos ? std::string::npos : at - start);
    if (!piece.empty()) {
      joined += (joined.empty() ? "" : "/") + piece;
      out.push_back(joined);
    }
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return out;
}

// The folders to create, without repeats. A parent is a prefix of its children and so sorts before
// them, which lets the list be created from front to back.
std::vector<std::string> plan_dirs(const std::vector<PlanItem>& items) {
  std::vector<std::string> dirs;
  const std::string* previous = nullptr;  // items of one folder stand together
  for (const auto& item : items) {
    if (previous && *previous == item.dir) continue;
    previous = &item.dir;
    for (auto& part : leading_parts(item.dir)) dirs.push_back(std::move(part));
  }
  std::ranges::sort(dirs);
  dirs.erase(std::unique(dirs.begin(), dirs.end()), dirs.end());
  return dirs;
}

}  // namespace

std::array<std::string, 3> export_row_statements(const std::vector<std::int64_t>& ids) {
  const std::string in = id_list(ids);
  const std::string state(kStateExpression);
  // The folders recorded by the clip's newest export, lower `ek` first. They are read only for a
  // clip that passes the "teslim" filter; for others the column is NULL.
  const std::string last_folders = "CASE WHEN " +
                                   search::state_filter_clause("teslim", "f.id", state, "''") +
                                   " THEN (SELECT ei.klasorler FROM export_items ei WHERE "
                                   "ei.file_id = f.id ORDER BY ei.export_id DESC, "
                                   "ei.ek ASC, ei.rowid DESC LIMIT 1) END";
  // Ordered by id, so clips that tie in every sort key are named alike in the
  // preview and in the job.
  return {
      "SELECT f.id, f.path, f.file_name, f.size, COALESCE(f.captured_at, f.mtime), "
      "(SELECT c.display_name FROM cameras c WHERE c.raw_key = f.camera_raw), "
      "(SELECT t.name FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE ft.file_id = f.id "
      "ORDER BY t.name COLLATE NOCASE LIMIT 1), f.title, " +
          state +
          ", f.width, f.height, EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = f.id), " +
          last_folders + ", f.cekim_saat_dilimi FROM files f WHERE f.id IN (" + in +
          ") AND f.deleted_at IS NULL ORDER BY f.id",
      "SELECT ci.file_id, c.name FROM collection_items ci JOIN collections c ON c.id = "
      "ci.collection_id "
      "WHERE ci.file_id IN (" +
          in + ") ORDER BY ci.file_id, c.name COLLATE NOCASE, c.id",
      "SELECT k.file_id, l.ad FROM cekim_kutucuklari k JOIN cekim_listeleri l ON l.id = k.liste_id "
      "WHERE k.file_id IN (" +
          in + ") ORDER BY l.sira, l.id, k.sira, k.id",
  };
}

// Runs three statements and joins their results by file id in memory. The column numbers below
// must follow the SELECT order in export_row_statements.
db::SqlResult<std::vector<ExportRow>> load_export_rows(db::Connection& db,
                                                       const std::vector<std::int64_t>& ids) {
  std::vector<ExportRow> rows;
  if (ids.empty()) return rows;
  const auto statements = export_row_statements(ids);
  const std::string& main = statements[0];
  auto stmt = db.prepare(main);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  // Runs parallel to `rows`, one entry per row at the same index, until the folders are chosen at
  // the end.
  std::vector<std::optional<std::string>> recorded;
  for (;;) {
    auto has = stmt->step();
    if (!has) return std::unexpected(std::move(has).error());
    if (!*has) break;
    ExportRow r;
    r.id = stmt->column_int64(0);
    r.path = stmt->column_text(1);
    r.file_name = stmt->column_text(2);
    r.size = stmt->column_int64(3);
    r.captured = stmt->column_int64(4);
    r.camera = stmt->column_optional_text(5);
    r.tag = stmt->column_optional_text(6);
    r.title = stmt->column_optional_text(7);
    r.state = stmt->column_optional_text(8);
    r.width = stmt->column_optional_int64(9);
    r.height = stmt->column_optional_int64(10);
    r.exported = stmt->column_int64(11) != 0;
    recorded.push_back(stmt->column_optional_text(12));
    if (auto zone = stmt->column_optional_int64(13))
      r.capture_zone = static_cast<std::int32_t>(*zone);
    rows.push_back(std::move(r));
  }
  std::unordered_map<std::int64_t, std::vector<std::string>> collections, shot_lists;
  {
    auto c = db.prepare(statements[1]);
    if (!c) return std::unexpected(std::move(c).error());
    for (;;) {
      auto has = c->step();
      if (!has) return std::unexpected(std::move(has).error());
      if (!*has) break;
      auto& names = collections[c->column_int64(0)];
      std::string name = c->column_text(1);
      // Two collections may bear the same name; keeping it once stops the clip from being placed
      // twice under it.
      if (std::ranges::find(names, name) == names.end()) names.push_back(std::move(name));
    }
  }
  {
    auto s = db.prepare(statements[2]);
    if (!s) return std::unexpected(std::move(s).error());
    for (;;) {
      auto has = s->step();
      if (!has) return std::unexpected(std::move(has).error());
      if (!*has) break;
      auto& names = shot_lists[s->column_int64(0)];
      // The statement orders slots by list, so the first name seen is the clip's first shot list,
      // and later ones are ignored.
      if (names.empty()) names.push_back(s->column_text(1));
    }
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    ExportRow& r = rows[i];
    // The sources of folder names exclude one another, in this order: collections, then the first
    // shot list, then the folders of the last delivery. A clip with none keeps `folders` empty.
    if (auto it = collections.find(r.id); it != collections.end() && !it->second.empty())
      r.folders = it->second;
    else if (auto sit = shot_lists.find(r.id); sit != shot_lists.end())
      r.folders = sit->second;
    else if (recorded[i])
      r.folders = split_recorded_folders(*recorded[i]);
  }
  return rows;
}

Plan plan_clip_items(const std::vector<ExportRow>& rows, const Rules& rules, SourceStats* stats) {
  SourceStats own;
  SourceStats& sources = stats ? *stats : own;
  Plan plan;
  plan.mode = rules.mode;
  std::set<std::tuple<dev_t, ino_t, off_t>> seen;  // device, inode, size
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto& st = sources.followed(rows[i].path);
    // Two paths that reach the same file, through a hard link or a symlink, share device, inode
    // and size; the first row wins and the later one is reported as a duplicate. A file that
    // cannot be read, or has inode 0, cannot be compared and is kept.
    if (st && st->st_ino != 0 && !seen.emplace(st->st_dev, st->st_ino, st->st_size).second) {
      plan.duplicates.push_back(rows[i].file_name);
      continue;
    }
    kept.push_back(i);
  }
  // A clip goes into all of its folders only if the layout uses {collection}; otherwise its first
  // folder alone is used for rendering.
  const bool spread =
      std::ranges::find(rules.folder_tokens, "{collection}") != rules.folder_tokens.end();
  std::vector<FolderGroup> groups;
  std::unordered_map<std::string, std::size_t> group_of;  // lower-cased path -> group
  std::unordered_map<std::string, std::string> key_of_path;
  for (const std::size_t i : kept) {
    const ExportRow& row = rows[i];
    std::vector<std::optional<std::string>> placements;
    if (spread && !row.folders.empty()) {
      for (const auto& f : row.folders) placements.emplace_back(f);
    } else {
      placements.push_back(row.folders.empty() ? std::nullopt
                                               : std::optional<std::string>(row.folders.front()));
    }
    std::vector<std::string> own_keys;
    for (auto& folder : placements) {
      const std::string path = render_folder_path(rules.folder_tokens, row, folder, rules);
      // Many clips share a folder: its key is lowered once.
      auto [known, unseen] = key_of_path.try_emplace(path);
      if (unseen) known->second = lowercase_unicode(path);
      const std::string& key = known->second;
      // Different folder names can render to the same path, for instance when they differ only in
      // case. The clip then gets a single item there.
      if (std::ranges::find(own_keys, key) != own_keys.end()) continue;
      own_keys.push_back(key);
      // Groups are addressed by index because the vector may move its elements as it grows. The
      // indexes hold only until the sort below, after which group_of must not be used.
      auto [at, fresh] = group_of.try_emplace(key, groups.size());
      if (fresh) groups.push_back({path, key, {}});
      groups[at->second].members.push_back({i, std::move(folder)});
    }
  }
  std::ranges::stable_sort(groups, {}, &FolderGroup::path);
  for (auto& group : groups) {
    // By capture time, then file name. Remaining ties keep the row order, which is by id for rows
    // from load_export_rows, so repeated planning gives the same names.
    std::ranges::stable_sort(group.members, [&](const Placement& a, const Placement& b) {
      const ExportRow &x = rows[a.row], &y = rows[b.row];
      if (x.captured != y.captured) return x.captured < y.captured;
      return x.file_name < y.file_name;
    });
    TakenNames taken;
    // Numbering restarts in each folder, with the first clip getting 1.
    std::uint64_t sequence = 0;
    for (const auto& member : group.members) {
      const ExportRow& row = rows[member.row];
      const std::string name =
          render_file_name(rules.name_template, row, member.folder, rules, ++sequence);
      auto [unique, numbered] = unique_numbered_name(name, folder_name_taken(taken));
      taken.insert(lowercase_unicode(unique));
      plan.items.push_back(
          {row.id, row.path, group.path, unique, row.size, numbered, false, std::nullopt, false});
    }
  }
  std::unordered_set<std::int64_t> ids;
  // The first item of a clip in plan order is its main delivery and later ones are extras: a clip
  // in folders A and B has its A item as main and its B item as `ek`. Since groups are sorted
  // before this, the main item depends on the folder names, not on the order of the clip's own
  // list.
  for (auto& item : plan.items) item.ek = !ids.insert(item.file_id).second;
  for (const auto& item : plan.items)
    if (!item.ek) plan.total_bytes += item.size;
  plan.klip_sayisi = ids.size();
  plan.dirs = plan_dirs(plan.items);
  return plan;
}

Plan build_export_plan(const std::vector<ExportRow>& rows, const Rules& rules,
                       const std::optional<fs::path>& dest,
                       const std::vector<std::string>& unreachable_roots, SourceStats* stats) {
  std::vector<ExportRow> kept;
  std::vector<std::string> gone, gone_volumes;
  for (const auto& row : rows) {
    // Rows under an unreachable root are set aside before anything stats their files, so the steps
    // below do not touch those volumes for them.
    const auto root = std::ranges::find_if(
        unreachable_roots, [&](const std::string& r) { return lies_under(row.path, r); });
    if (root == unreachable_roots.end()) {
      kept.push_back(row);
      continue;
    }
    gone.push_back(row.file_name);
    std::string volume = volume_name_of(*root);
    if (std::ranges::find(gone_volumes, volume) == gone_volumes.end())
      gone_volumes.push_back(std::move(volume));
  }
  std::ranges::sort(gone_volumes);
  Rules layout = rules;
  // The prefix already names the project folder, so leaving the token in would repeat it one level
  // down. Only the layout copy loses it; the companions are collected with the full rules.
  std::erase(layout.folder_tokens, "{prefix}");
  Plan plan = plan_clip_items(kept, layout, stats);
  plan.ulasilamayan = std::move(gone);
  plan.ulasilamayan_birimler = std::move(gone_volumes);
  const std::string name = project_folder_name(rules.prefix);
  // Without a destination there is nothing to compare names or devices with, so the plan ends here
  // with the totals from plan_clip_items.
  if (!dest) {
    plan.proje_klasoru = name;
    if (auto done = collect_sidecars(plan, rules, std::nullopt, stats); !done)
      plan.yan_dosya_hatasi = done.error();
    return plan;
  }
  plan.proje_klasoru = unique_project_folder(*dest, std::nullopt, 1, name);
  const fs::path root = plan.proje_klasoru.empty() ? *dest : *dest / plan.proje_klasoru;
  // Must come before the companions are collected, so that they are added to a plan whose clips
  // already bear their final names.
  name_against_target(plan, root);
  // A failure here is recorded in the plan and does not stop it; the clips are still listed.
  if (auto done = collect_sidecars(plan, rules, root, stats); !done)
    plan.yan_dosya_hatasi = done.error();
  if (rules.mode == "move") {
    std::set<std::int64_t> with_companions;
    for (const auto& item : plan.items)
      if (item.yan_dosya) with_companions.insert(item.file_id);
    const auto root_device = device_of_nearest(root);
    for (const auto& item : plan.items) {
      if (item.ek || item.yan_dosya) continue;
      const auto source_device = device_of_nearest(item.old_path);
      // An unknown device on either side counts as another volume.
      const bool other_volume = !root_device || !source_device || *root_device != *source_device;
      // Counts main clips, once each, that lie on another volume or have companions and whose path
      // has no trash available.
      if ((with_companions.contains(item.file_id) || other_volume) &&
          trash::trash_support_for_path(item.old_path) != trash::TrashSupport::Available)
        ++plan.kaynakta_kalacak;
    }
  }
  std::int64_t extra = 0;
  // Counted afresh because companions have joined the items. A 10 GB clip in two folders gives 10
  // in the total and 10 in `extra`; the total becomes 20 only if the mode is not "link" and the
  // target cannot clone. The probe writes to the disk, so it comes last in the condition and is
  // skipped when there are no extras.
  plan.total_bytes = 0;
  for (const auto& item : plan.items) (item.ek ? extra : plan.total_bytes) += item.size;
  if (extra != 0 && rules.mode != "link" && !probe_clone_support(root)) plan.total_bytes += extra;
  return plan;
}

void name_against_target(Plan& plan, const fs::path& root) {
  std::unordered_map<std::string, TakenNames> taken;
  // All planned names are gathered before any is changed. Otherwise a renamed item could take a
  // name that a later item of the same folder still holds.
  for (const auto& item : plan.items) taken[item.dir].insert(lowercase_unicode(item.new_name));
  for (auto& item : plan.items) {
    const fs::path folder = item.dir.empty() ? root : root / item.dir;
    if (!name_taken_on_disk(folder, item.new_name, item.old_path)) continue;
    auto& names = taken[item.dir];
    auto [fresh, numbered] =
        unique_numbered_name(item.new_name, plan_name_taken(names, folder, item.old_path));
    // The new name joins the set at once for the items that follow; the old one stays reserved.
    names.insert(lowercase_unicode(fresh));
    item.new_name = fresh;
    item.numaralandi = true;
  }
}

// A prefix that is blank, or has nothing left after cleaning, falls back to the date, so the
// result can change at midnight.
std::string project_folder_name(const std::string& prefix) {
  std::string name = clean_path_component(prefix);
  if (!name.empty()) return name;
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &tm);
  return text;
}

// If "Job" and "Job 2" exist, the result is "Job 3". The second root counts only when it is given
// and `checked` is at least 2. Nothing is created here, so the name is free only as of this look.
std::string unique_project_folder(const fs::path& first, const std::optional<fs::path>& second,
                                  int checked, const std::string& name) {
  auto exists = [](const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
  };
  auto taken = [&](const std::string& candidate) {
    if (exists(first / candidate)) return true;
    return checked >= 2 && second && exists(*second / candidate);
  };
  if (!taken(name)) return name;
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = name + " " + std::to_string(n);
    if (!taken(candidate)) return candidate;
  }
}

db::SqlResult<FolderNamesById> read_folder_names_by_id(db::Connection& db,
                                                       const std::vector<std::int64_t>& ids) {
  FolderNamesById out;
  // Deleted and unknown ids yield no row, so they are entered up front and keep an empty text.
  for (const std::int64_t id : ids) out[id] = "";
  auto rows = load_export_rows(db, ids);
  if (!rows) return std::unexpected(std::move(rows).error());
  for (const auto& row : *rows) {
    std::string joined;
    for (const auto& f : row.folders) {
      // Joined with the separator that split_recorded_folders cuts at.
      if (!joined.empty()) joined += kUnitSeparator;
      joined += f;
    }
    out[row.id] = std::move(joined);
  }
  return out;
}

std::vector<std::string> export_row_paths(const std::vector<ExportRow>& rows) {
  std::vector<std::string> out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.path);
  return out;
}

void keep_rows_with_paths(std::vector<ExportRow>& rows, const std::set<fs::path>& paths) {
  // Compared as paths rather than strings, so "a//b" and "a/b" match.
  std::erase_if(rows, [&](const ExportRow& row) { return !paths.contains(fs::path(row.path)); });
}

// One entry per item in plan order, so a clip delivered into two folders appears twice.
std::vector<std::int64_t> plan_item_file_ids(const std::vector<PlanItem>& items) {
  std::vector<std::int64_t> out;
  out.reserve(items.size());
  for (const auto& item : items) out.push_back(item.file_id);
  return out;
}

bool probe_clone_support(const fs::path& path) {
  const auto existing = nearest_existing_ancestor(path);
  if (!existing) return true;
  // Both temporary names lie in the same existing folder, so the clone is tried within the volume
  // being judged.
  const fs::path beside = *existing / "corvak-baglanti";
  auto probe = temp_name_beside(beside);
  auto clone = temp_name_beside(beside);
  if (!probe || !clone) return true;
  // O_EXCL makes sure the probe is a new file and never opens one that is already there.
  const int fd = ::open(probe->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return true;
  ::close(fd);
  // The probe is empty, so only the success of the clone call counts. Both names are unlinked
  // whatever the outcome; if no clone was made, the second unlink simply fails.
  const bool cloned = transfer::clone_file_checked(*probe, *clone).has_value();
  ::unlink(probe->c_str());
  ::unlink(clone->c_str());
  return cloned;
}

}  // namespace corvak::disa_aktarma
