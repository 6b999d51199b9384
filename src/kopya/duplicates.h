#pragma once
// Copies of one clip (the same content identity on several live files) and
// the byte check that must prove a copy identical to the copy that stays
// before the copy is marked reject. Files are only read here, never moved.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "kopya/decisions.h"
#include "runtime/guarded.h"

namespace corvak::kopya {

struct DuplicateGroupRow {
  std::string path;
  std::int64_t id = 0;
  std::int64_t size = 0;
  std::int64_t when = 0;
  std::string content_id;
  std::optional<std::string> state;
};
using DuplicateGroup = std::vector<DuplicateGroupRow>;

struct CopyCheckItem {
  std::string path;
  std::int64_t id = 0;
  std::int64_t size = 0;
};

struct CopyCheckPlan {
  CopyCheckItem kept;
  std::vector<CopyCheckItem> copies;
};

struct Plans {
  std::vector<CopyCheckPlan> plans;
  std::uint64_t iki_keep = 0;
};

struct CopyCheckResult {
  std::int64_t grup = 0;
  Ids elenen;
  std::uint64_t farkli = 0;
  std::uint64_t baglanti_yok = 0;
  std::uint64_t iki_keep = 0;
  bool iptal = false;
};
nlohmann::ordered_json copy_check_result_json(const CopyCheckResult& r);

struct ConfirmedGroup {
  std::int64_t kept = 0;
  Ids copies;
};

Sql<std::vector<DuplicateGroup>> load_duplicate_groups(db::Connection& db);
Plans plan_duplicate_groups(const std::vector<DuplicateGroup>& groups);
nlohmann::ordered_json duplicate_summary(const Plans& plans);

std::atomic<bool>& copy_check_cancel_flag();

enum class Side { Kept, Copy };
enum class Outcome { Same, Different, Disconnected, Unreadable, Cancelled };
struct FileStamp {
  std::int64_t size = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> mtime;  // seconds, nanoseconds
  dev_t device = 0;
  ino_t inode = 0;
};
// The file's stamp, or the outcome that stops the comparison.
std::expected<FileStamp, Outcome> stat_for_copy_check(const std::string& path);

// Where the check's progress goes ("kopya-dogrulama" {okunan, toplam}).
using ProgressSink = std::function<void(const nlohmann::json& payload)>;

// Compares every copy with the copy that stays, then hands the confirmed
// copies to the decision writer under the catalogue lock. Called without
// the lock held.
std::expected<CopyCheckResult, std::string> verify_and_reject_copies(
    Guarded<db::Connection>& catalogue, const std::vector<CopyCheckPlan>& plans,
    std::uint64_t iki_keep, bool respect_keep, const Ids& extra_ids, const ProgressSink& progress);

struct RejectOutcome {
  Ids rejected;
  std::int64_t grup = 0;
  std::uint64_t dropped = 0;
};
// Validates the groups again, carries the copies' data over to the copy that
// stays and writes the rejects, all as one undo group. Caller holds the lock.
std::expected<RejectOutcome, std::string> reject_verified_copies(
    db::Connection& db, const std::vector<ConfirmedGroup>& groups, const Ids& extra_ids,
    bool respect_keep, std::int64_t now);

// The plan of a group chosen by the user: none when the kept file or every
// copy is not live; the count of copy ids that are not live.
Sql<std::pair<std::optional<CopyCheckPlan>, std::uint64_t>> plan_chosen_copies(db::Connection& db,
                                                                               std::int64_t kalan,
                                                                               const Ids& copies);

namespace copy_check_detail {
// Runs after each compared chunk of a copy: tests rewrite a file or press
// stop here to prove the check notices.
void set_after_chunk_hook(std::function<void(const std::string& copy_path)> hook);
}  // namespace copy_check_detail

}  // namespace corvak::kopya
