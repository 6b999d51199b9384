#pragma once
// What the companion phone receives: the stored scope, the catalogue files
// it covers, where each clip's phone-size copy lives and what a scope would
// send. Catalogue and path logic only; the caller chooses the connection.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"

namespace corvak::cep_kopya {

enum class ScopeKind : std::uint8_t { Tumu = 0, Bekleyenler = 1, Klasor = 2 };
std::string_view scope_kind_text(ScopeKind kind);

struct CompanionScope {
  ScopeKind kind = ScopeKind::Bekleyenler;
  std::optional<std::int64_t> collection;  // only with Klasor
  bool operator==(const CompanionScope&) const = default;
};

struct CompanionFileRow {
  std::int64_t id = 0;
  std::string path;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> color_transfer;
  std::optional<std::string> proxy_path;
};

struct ScopeEstimate {
  std::uint32_t klip = 0;
  std::int64_t bayt = 0;
  bool operator==(const ScopeEstimate&) const = default;
};

struct SendSummary {
  ScopeKind kind = ScopeKind::Bekleyenler;
  std::optional<std::string> collection_name;
  std::uint32_t klip = 0;
  std::int64_t bayt = 0;
};

inline constexpr std::string_view kScopeSetting = "eslik.kapsam";
// The companion clip query without its order; "{} AND f.id = ?1" reads one clip.
inline constexpr std::string_view kCompanionFilesHead =
    "SELECT f.id, f.path, f.size, f.duration_ms, f.color_transfer, f.proxy_path FROM files f WHERE "
    "f.deleted_at IS NULL";

// The stored scope's text read as a scope, before the collection is looked up.
CompanionScope parse_companion_scope(std::string_view stored);
// Never fails: anything unreadable, or a collection that is gone, is bekleyenler.
CompanionScope read_companion_scope(db::Connection& db);
db::SqlResult<std::vector<std::int64_t>> select_scope_file_ids(db::Connection& db,
                                                               const CompanionScope& scope);
db::SqlResult<std::vector<CompanionFileRow>> list_companion_files(db::Connection& db);
CompanionFileRow read_companion_file_row(db::Statement& row);

std::filesystem::path phone_copies_dir();
std::filesystem::path phone_copy_path(const CompanionFileRow& row,
                                      const std::filesystem::path& folder);

db::SqlResult<ScopeEstimate> estimate_scope(db::Connection& db, const std::filesystem::path& folder,
                                            const CompanionScope& scope);
std::expected<SendSummary, std::string> scope_send_summary(db::Connection& db,
                                                           const std::filesystem::path& folder,
                                                           const CompanionScope& scope);

}  // namespace corvak::cep_kopya
