/*
 * Loads the clips of a run from the catalogue and derives what is known about them only in
 * relation to each other. One query fetches the rows; they can then be put in the order of the
 * requested ids, with unmatched ids turned into issues that carry a name where one can be read.
 * Sharpness ranks and visual neighbours are computed in memory over the clips of the run, so the
 * same clip can get different values in another run.
 */
#include "plugin/run_clips.h"

#include <algorithm>
#include <set>

#include "katalog/decisions.h"
#include "makine/score_cut.h"
#include "runtime/error_text.h"
#include "runtime/fill.h"

namespace corvak::plugin {
namespace {

// The column order is a contract with read_plugin_clip_row, which reads the finished row. The six
// placeholders are filled by position: duplicate, state, rating, transcript, screen text and the
// id filter.
constexpr std::string_view kClipQuery =
    "SELECT f.id, f.path, f.file_name, f.title, COALESCE(f.captured_at, f.mtime), f.size, "
    "f.duration_ms, "
    "f.width, f.height, f.fps, f.codec, (SELECT c.display_name FROM cameras c WHERE c.raw_key = "
    "f.camera_raw), "
    "f.sharpness, f.audio_db, {}, {}, {}, f.note, "
    "(SELECT GROUP_CONCAT(t.name, ',') FROM file_tags ft JOIN tags t ON t.id = ft.tag_id WHERE "
    "ft.file_id = f.id), "
    "(SELECT GROUP_CONCAT(c.name, ',') FROM collection_items ci JOIN collections c ON c.id = "
    "ci.collection_id "
    "WHERE ci.file_id = f.id), EXISTS (SELECT 1 FROM export_items ei WHERE ei.file_id = f.id), {}, "
    "{} "
    "FROM files f WHERE f.deleted_at IS NULL{} ORDER BY COALESCE(f.captured_at, f.mtime) DESC";

// True when at least two live files share the content id; a file without one is not counted as a
// duplicate.
constexpr std::string_view kDuplicate =
    "(f.content_id IS NOT NULL AND (SELECT COUNT(*) FROM files f2 WHERE f2.content_id = "
    "f.content_id AND "
    "f2.deleted_at IS NULL) > 1)";
// Decisions are kept as rows, and the one with the highest id is the current one. The rating below
// is chosen the same way.
constexpr std::string_view kState =
    "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id "
    "DESC LIMIT 1)";
constexpr std::string_view kRating =
    "(SELECT CAST(d.value AS INTEGER) FROM decisions d WHERE d.file_id = f.id AND d.kind = "
    "'rating' "
    "ORDER BY d.id DESC LIMIT 1)";
constexpr std::string_view kTranscript =
    "(SELECT GROUP_CONCAT(m.text, ' ') FROM moments m WHERE m.file_id = f.id AND m.kind = "
    "'transcript' AND "
    "m.text IS NOT NULL)";
constexpr std::string_view kScreenText =
    "(SELECT GROUP_CONCAT(m.text, ' ') FROM moments m WHERE m.file_id = f.id AND m.kind = 'ocr' "
    "AND "
    "m.text IS NOT NULL)";

constexpr std::size_t kMostNeighbours = 12;

}  // namespace

db::SqlResult<std::vector<RunClip>> load_run_clips(
    db::Connection& db, const std::optional<std::vector<std::int64_t>>& ids, bool with_transcript,
    bool with_text) {
  std::vector<RunClip> clips;
  // An empty list must return here: it means no clips, whereas absent ids drop the filter and load
  // every live clip.
  if (ids && ids->empty()) return clips;
  // The ids are integers written as digits: nothing from outside enters the text.
  const std::string filter =
      ids ? " AND f.id IN (" + katalog::id_list_text(*ids) + ")" : std::string();
  // An unwanted text column becomes a literal NULL, which skips its subquery and still keeps every
  // later column at its place.
  const std::string sql = fill_in(kClipQuery, kDuplicate, kState, kRating,
                                  with_transcript ? kTranscript : std::string_view("NULL"),
                                  with_text ? kScreenText : std::string_view("NULL"), filter);
  auto stmt = db.prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt).error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    clips.push_back(plugin::calistirma::read_plugin_clip_row(*stmt));
  }
  return clips;
}

// The ids must be distinct, because a match is moved out of the input and a second match would
// find an emptied clip. check_run_scope removes repeats before the ids get here. Clips that no id
// asks for are dropped.
OrderedClips order_clips_by_ids(std::vector<RunClip> clips, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, RunClip*> by_id;
  for (RunClip& clip : clips) by_id.emplace(clip.id, &clip);
  OrderedClips out;
  for (const std::int64_t id : ids) {
    if (auto it = by_id.find(id); it != by_id.end())
      out.clips.push_back(std::move(*it->second));
    else
      out.missing.push_back(id);
  }
  return out;
}

db::SqlResult<std::map<std::int64_t, std::string>> read_clip_names(
    db::Connection& db, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, std::string> names;
  if (ids.empty()) return names;
  // There is no deleted_at condition, so a clip removed from the archive can still be named in its
  // issue.
  auto stmt = db.prepare("SELECT id, COALESCE(title, file_name) FROM files WHERE id IN (" +
                         katalog::id_list_text(ids) + ")");
  if (!stmt) return std::unexpected(std::move(stmt).error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(std::move(row).error());
    if (!*row) break;
    names[stmt->column_int64(0)] = stmt->column_optional_text(1).value_or("");
  }
  return names;
}

// An id without any row still yields an issue, with an empty name.
std::vector<RunIssue> missing_clip_issues(const std::vector<std::int64_t>& missing,
                                          const std::map<std::int64_t, std::string>& names) {
  std::vector<RunIssue> issues;
  for (const std::int64_t id : missing) {
    const auto it = names.find(id);
    issues.push_back({id, it == names.end() ? std::string() : it->second,
                      error_key_message("error.backend.plugin_clip_missing")});
  }
  return issues;
}

// Sharpness values 5, 1 and 9 give ranks 1/3, 0 and 2/3, so the sharpest clip stays below 1. Clips
// without a sharpness get no entry, which differs from rank 0.
std::map<std::int64_t, double> sharpness_ranks(const std::vector<RunClip>& clips) {
  std::vector<std::pair<double, std::int64_t>> sharp;
  for (const RunClip& clip : clips)
    if (clip.sharpness) sharp.emplace_back(*clip.sharpness, clip.id);
  // Equal values keep the id order, so a run ranks the same clips the same way.
  std::ranges::sort(sharp);
  std::map<std::int64_t, double> ranks;
  const double n = static_cast<double>(std::max<std::size_t>(sharp.size(), 1));
  for (std::size_t p = 0; p < sharp.size(); ++p)
    ranks[sharp[p].second] = static_cast<double>(p) / n;
  return ranks;
}

// Averages each clip's frame vectors into one mean vector and compares every pair of means, so the
// work grows with the square of the clip count. A clip without a usable vector is absent from the
// result, while a clip with a vector but no comparable partner has an empty list.
std::map<std::int64_t, std::vector<plugin::calistirma::SimilarClip>> visual_neighbours(
    std::span<const sense::FrameVectorEntry> vectors, const std::vector<std::int64_t>& clip_ids) {
  const std::set<std::int64_t> wanted(clip_ids.begin(), clip_ids.end());
  std::map<std::int64_t, std::pair<std::vector<float>, std::uint64_t>> sums;
  for (const auto& row : vectors) {
    if (!wanted.contains(row.file_id) || row.vector.empty()) continue;
    auto [it, first] =
        sums.try_emplace(row.file_id, std::vector<float>(row.vector.size(), 0.0f), 0);
    auto& [sum, count] = it->second;
    if (sum.size() != row.vector.size()) continue;  // the first vector fixed the dimension
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += row.vector[i];
    ++count;
  }
  const auto means = plugin::calistirma::unit_mean_vectors(sums);  // ordered by id
  std::map<std::int64_t, std::vector<plugin::calistirma::SimilarClip>> out;
  for (const auto& [a, va] : means) {
    std::vector<plugin::calistirma::SimilarClip> pairs;
    for (const auto& [b, vb] : means) {
      // Vectors of different lengths cannot be compared, so such a pair is left out instead of
      // being given a low similarity.
      if (a == b || va.size() != vb.size()) continue;
      // Rounding can push a dot product slightly past 1; the clamp keeps the similarity between -1
      // and 1.
      pairs.push_back({b, std::clamp(makine::dot_product(va, vb), -1.0f, 1.0f)});
    }
    // The pairs were built in id order and the sort is stable, so equal similarities stay in id
    // order and the cut below picks the same clips each time.
    std::ranges::stable_sort(
        pairs, [](const auto& x, const auto& y) { return x.similarity > y.similarity; });
    if (pairs.size() > kMostNeighbours) pairs.resize(kMostNeighbours);
    out.emplace(a, std::move(pairs));
  }
  return out;
}

}  // namespace corvak::plugin
