/*
 * Decides which clips belong to the companion scope and estimates how many bytes sending them
 * takes. A stored setting is parsed into a scope, the scope becomes an SQL condition, and the
 * matching ids are then set against the companion file rows. Each row leads to a file name derived
 * from its contents, which tells whether a finished copy can be measured or its size has to be
 * guessed. The summary adds the collection's name to that estimate.
 */
#include "cep_kopya/kapsam.h"

#include <charconv>
#include <cstring>
#include <unordered_set>

#include "db/each_row.h"
#include "db/settings.h"
#include "eslik/src/yardimci.h"
#include "runtime/files.h"
#include "runtime/text.h"
#include "search/filter_keys.h"

namespace corvak::cep_kopya {
namespace {

// Clips without a capture time sort by modification time, and the id settles ties so that the
// order is stable between runs.
constexpr std::string_view kCaptureOrder = " ORDER BY COALESCE(f.captured_at, f.mtime), f.id";
// Decisions are kept as rows, and the state row with the highest id is the current one.
constexpr std::string_view kCurrentState =
    "(SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER BY d.id "
    "DESC LIMIT 1)";

std::optional<std::int64_t> parse_signed(std::string_view text) {
  // An optional sign, then digits only: from_chars alone takes no "+".
  const bool plus = !text.empty() && text.front() == '+';
  if (plus) text.remove_prefix(1);
  // The minus is skipped only for the digit check and stays in `text` for from_chars. After a plus
  // it is not skipped, so "+5" and "-5" are read but "+-5" is refused.
  const std::string_view digits =
      !plus && !text.empty() && text.front() == '-' ? text.substr(1) : text;
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Refuses values outside 64 bits as well as trailing characters, as in "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string scope_condition(const CompanionScope& scope) {
  switch (scope.kind) {
    case ScopeKind::Tumu:
      return "1 = 1";
    case ScopeKind::Bekleyenler:
      return search::state_filter_clause("sirada", "f.id", kCurrentState, "");
    default:
      // A folder scope without a collection matches no clip, where leaving the condition out would
      // select them all.
      if (!scope.collection) return "0 = 1";
      return "f.id IN (SELECT ci.file_id FROM collection_items ci WHERE ci.collection_id = " +
             std::to_string(*scope.collection) + ")";
  }
}

}  // namespace

std::string_view scope_kind_text(ScopeKind kind) {
  switch (kind) {
    case ScopeKind::Tumu:
      return "tumu";
    case ScopeKind::Bekleyenler:
      return "bekleyenler";
    default:
      return "klasor";
  }
}

// White space around the value is ignored, so " klasor:12 " gives collection 12. Anything
// unreadable, such as "klasor:" or "klasor:x", gives the default scope and no error.
CompanionScope parse_companion_scope(std::string_view stored) {
  const std::string_view value = trim_white(stored);
  if (value == "tumu") return {ScopeKind::Tumu, std::nullopt};
  constexpr std::string_view kPrefix = "klasor:";
  if (value.starts_with(kPrefix) && value.size() > kPrefix.size()) {
    if (auto id = parse_signed(value.substr(kPrefix.size()))) return {ScopeKind::Klasor, id};
  }
  return {};
}

CompanionScope read_companion_scope(db::Connection& db) {
  auto stored = db::read_setting(db, kScopeSetting);
  if (!stored) return {};
  CompanionScope scope = parse_companion_scope(*stored);
  if (scope.kind == ScopeKind::Klasor) {
    // The setting can outlive the collection it names, so a missing one falls back to the default
    // scope, as does a failed lookup.
    auto found =
        db.query_optional_text("SELECT 1 FROM collections WHERE id = ?1", *scope.collection);
    if (!found || !*found) return {};
  }
  return scope;
}

db::SqlResult<std::vector<std::int64_t>> select_scope_file_ids(db::Connection& db,
                                                               const CompanionScope& scope) {
  auto stmt = db.prepare("SELECT f.id FROM files f WHERE f.deleted_at IS NULL AND " +
                         scope_condition(scope) + std::string(kCaptureOrder));
  if (!stmt) return std::unexpected(stmt.error());
  return db::first_column_int64s(*stmt);
}

// Columns are taken by position, so a statement passed here must select them in exactly this
// order.
CompanionFileRow read_companion_file_row(db::Statement& row) {
  return {row.column_int64(0),          row.column_text(1),          row.column_optional_int64(2),
          row.column_optional_int64(3), row.column_optional_text(4), row.column_optional_text(5)};
}

db::SqlResult<std::vector<CompanionFileRow>> list_companion_files(db::Connection& db) {
  auto stmt = db.prepare(std::string(kCompanionFilesHead) + std::string(kCaptureOrder));
  if (!stmt) return std::unexpected(stmt.error());
  std::vector<CompanionFileRow> rows;
  for (;;) {
    auto more = stmt->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    rows.push_back(read_companion_file_row(*stmt));
  }
  return rows;
}

std::filesystem::path phone_copies_dir() { return app_support_dir() / "eslik" / "kopyalar"; }

// The name depends on the row's id, path and size, so a clip that was moved or changed size no
// longer matches its old copy. Row 12 gives "12-", sixteen hex digits from the first 8 digest
// bytes, then "-c2.mp4".
std::filesystem::path phone_copy_path(const CompanionFileRow& row,
                                      const std::filesystem::path& folder) {
  std::string input = row.path;
  // A path cannot contain a zero byte, so this one marks clearly where the path ends and the size
  // begins.
  input.push_back('\0');
  const std::int64_t size = row.size.value_or(-1);
  const auto bits = static_cast<std::uint64_t>(size);
  // Appends the size lowest byte first, whatever the machine's byte order. An unknown size is -1
  // and adds eight 0xff bytes, distinct from a size of 0. Changing this layout would give existing
  // copies names that are no longer found.
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  const auto digest = eslik::sha256(eslik::as_bytes(input));
  const std::string digits = eslik::hex_encode(std::span(digest.data(), 8));
  return folder / (std::to_string(row.id) + "-" + digits + "-c2.mp4");
}

db::SqlResult<ScopeEstimate> estimate_scope(db::Connection& db, const std::filesystem::path& folder,
                                            const CompanionScope& scope) {
  auto ids = select_scope_file_ids(db, scope);
  if (!ids) return std::unexpected(ids.error());
  // An empty scope needs no file listing and yields zero clips and bytes.
  if (ids->empty()) return ScopeEstimate{};
  const std::unordered_set<std::int64_t> wanted(ids->begin(), ids->end());
  auto rows = list_companion_files(db);
  if (!rows) return std::unexpected(rows.error());
  ScopeEstimate estimate;
  for (const auto& row : *rows) {
    if (!wanted.contains(row.id)) continue;
    // With an error code these calls do not throw; a path that cannot be examined counts as having
    // no copy.
    std::error_code ec;
    const auto copy = phone_copy_path(row, folder);
    std::int64_t bytes = 0;
    if (std::filesystem::is_regular_file(copy, ec)) {
      const auto size = std::filesystem::file_size(copy, ec);
      // The copy may vanish between the check and this call, and then counts as 0 bytes.
      bytes = ec ? 0 : static_cast<std::int64_t>(size);
    } else if (row.duration_ms && *row.duration_ms > 0) {
      // A 10 s clip without a copy counts 10,000 * 290 = 2,900,000 bytes, or 2,960,000 with the
      // 60,000 added per clip below. An unknown or zero duration is treated like 20 s, which gives
      // 5,800,000.
      bytes = *row.duration_ms * 290;
    } else {
      bytes = 5'800'000;
    }
    estimate.bayt += bytes + 60'000;
    ++estimate.klip;
  }
  return estimate;
}

std::expected<SendSummary, std::string> scope_send_summary(db::Connection& db,
                                                           const std::filesystem::path& folder,
                                                           const CompanionScope& scope) {
  auto estimate = estimate_scope(db, folder, scope);
  if (!estimate) return std::unexpected(estimate.error().message);
  SendSummary summary{scope.kind, std::nullopt, estimate->klip, estimate->bayt};
  // Only a folder scope has a name to look up; for the other kinds collection_name stays empty.
  if (scope.kind == ScopeKind::Klasor && scope.collection) {
    auto name =
        db.query_optional_text("SELECT name FROM collections WHERE id = ?1", *scope.collection);
    if (!name) return std::unexpected(name.error().message);
    summary.collection_name = *name;
  }
  return summary;
}

}  // namespace corvak::cep_kopya
