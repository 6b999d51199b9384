#include "komut/tarama/clip_listing.h"

#include <atomic>
#include <map>

#include "platform/volumes.h"
#include "runtime/error_text.h"

namespace corvak::komut {
namespace {

// The sort words this listing can order by; every other word orders by
// shooting time, as the full listing does.
const std::map<std::string, std::string, std::less<>> kSortColumns = {
    {"fps", "fps"},
    {"size", "size"},
    {"width", "width"},
    {"codec", "codec"},
    {"camera", "camera_raw"},
    {"file_name", "file_name"},
    {"created_at", "created_at"},
    {"duration_ms", "duration_ms"},
};

bool ascending(const std::string& dir) {
  if (dir.size() != 3) return false;
  return (dir[0] | 0x20) == 'a' && (dir[1] | 0x20) == 's' && (dir[2] | 0x20) == 'c';
}

// Plain rows of `files`: words in the file name, the "dupes" scope and the
// anchor scopes' id lists. Decisions, tags, collections and filter chips
// belong to the search engine's listing.
class PlainListing final : public ClipListing {
 public:
  std::expected<std::optional<std::vector<std::int64_t>>, std::string> similar_clips(
      db::Connection&, const std::string& scope, std::int64_t anchor) const override {
    if (anchor == 0) return std::nullopt;
    if (scope == "semantic")
      return std::unexpected(error_key_message("error.backend.visual_unavailable"));
    if (scope == "retake" || scope == "similar") return std::vector<std::int64_t>{};
    return std::nullopt;
  }

  std::expected<std::vector<nlohmann::json>, std::string> list_clip_rows(
      db::Connection& db, const ClipQuery& q,
      const std::optional<std::vector<std::int64_t>>& ids) const override {
    const bool anchored = q.scope == "retake" || q.scope == "similar" || q.scope == "semantic";
    if (anchored && !ids) return std::vector<nlohmann::json>{};
    std::string sql =
        "SELECT id, path, file_name, size, duration_ms, width, height, codec, fps, camera_raw, "
        "captured_at, mtime, "
        "content_id FROM files f WHERE deleted_at IS NULL AND (?1 = '' OR instr(lower(file_name), "
        "lower(?1)) > 0)";
    if (q.scope == "dupes")
      sql +=
          " AND content_id IS NOT NULL AND (SELECT COUNT(*) FROM files f2 WHERE f2.content_id = "
          "f.content_id "
          "AND f2.deleted_at IS NULL) > 1";
    const auto column = kSortColumns.find(q.sort);
    const std::string order =
        column != kSortColumns.end() ? column->second : "COALESCE(captured_at, mtime)";
    sql += " ORDER BY " + order + (ascending(q.dir) ? " ASC" : " DESC") + ", id";
    auto stmt = db.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error().message);
    if (auto bound = stmt->bind_all(q.query); !bound) return std::unexpected(bound.error().message);
    std::vector<nlohmann::json> rows;
    std::map<std::int64_t, bool> wanted;
    if (ids)
      for (auto id : *ids) wanted[id] = true;
    for (;;) {
      auto row = stmt->step();
      if (!row) return std::unexpected(row.error().message);
      if (!*row) break;
      const std::int64_t id = stmt->column_int64(0);
      if (anchored && !wanted.contains(id)) continue;
      auto opt_int = [&](int c) {
        auto v = stmt->column_optional_int64(c);
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
      };
      auto opt_text = [&](int c) {
        auto v = stmt->column_optional_text(c);
        return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
      };
      auto fps = stmt->column_optional_double(8);
      rows.push_back({{"id", id},
                      {"path", stmt->column_text(1)},
                      {"file_name", stmt->column_text(2)},
                      {"size", stmt->column_int64(3)},
                      {"duration_ms", opt_int(4)},
                      {"width", opt_int(5)},
                      {"height", opt_int(6)},
                      {"codec", opt_text(7)},
                      {"fps", fps ? nlohmann::json(*fps) : nlohmann::json(nullptr)},
                      {"camera", opt_text(9)},
                      {"captured_at", opt_int(10)},
                      {"mtime", stmt->column_int64(11)},
                      {"offline", false},
                      {"offline_birim", nullptr},
                      {"kayip", false},
                      {"erisilemiyor", false}});
    }
    return rows;
  }
};

const PlainListing g_plain;
std::atomic<const ClipListing*> g_listing{nullptr};

}  // namespace

void set_clip_listing(const ClipListing* listing) { g_listing.store(listing); }
const ClipListing& clip_listing() {
  const ClipListing* l = g_listing.load();
  return l ? *l : g_plain;
}

}  // namespace corvak::komut
