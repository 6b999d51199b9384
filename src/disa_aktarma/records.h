#pragma once
// The records an export passes between the page, the commands, the plan
// builder and the journal of its job: the user's rules, the plan with its
// items, the journalled plan and one clip as the catalogue gives it.
// Readers skip unknown keys and refuse missing required ones; text read from
// a journal goes through the strict reader first, so a repeated key at any
// depth is refused too.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::disa_aktarma {

struct Rules {
  std::vector<std::string> folder_tokens;
  std::string name_template;
  std::string prefix;
  std::string mode;
  std::map<std::string, std::string> kova_adlari;
  bool kamera_onizlemeleri = false;
  bool yan_dosyalari_getir = false;
  bool operator==(const Rules&) const = default;
};

struct PlanItem {
  std::int64_t file_id = 0;
  std::string old_path;
  std::string dir;
  std::string new_name;
  std::int64_t size = 0;
  bool numaralandi = false;
  bool ek = false;
  std::optional<std::string> yan_dosya;  // the clip's old_path, on companions only
  bool yalniz_kopya = false;
  bool operator==(const PlanItem&) const = default;
};

struct Plan {
  std::vector<PlanItem> items;
  std::vector<std::string> dirs;
  std::int64_t total_bytes = 0;
  std::uint64_t klip_sayisi = 0;
  std::string mode;
  std::vector<std::string> duplicates;
  std::vector<std::string> ulasilamayan;
  std::vector<std::string> ulasilamayan_birimler;
  std::uint64_t kaynakta_kalacak = 0;
  std::string proje_klasoru;
  std::optional<std::string> yan_dosya_hatasi;
  bool operator==(const Plan&) const = default;
};

// Folder names of each planned clip at planning time, joined by U+001F.
using FolderNamesById = std::map<std::int64_t, std::string>;

struct IsPlani {
  Plan plan;
  FolderNamesById klasorler;
  bool operator==(const IsPlani&) const = default;
};

inline constexpr std::string_view kUnitSeparator = "\x1f";

struct ExportRow {
  std::int64_t id = 0;
  std::string path;
  std::string file_name;
  std::int64_t size = 0;
  std::int64_t captured = 0;  // seconds since 1970, UTC
  std::optional<std::string> camera;
  std::optional<std::string> tag;
  std::optional<std::string> title;
  std::optional<std::string> state;
  std::optional<std::int64_t> width;
  std::optional<std::int64_t> height;
  bool exported = false;
  std::vector<std::string> folders;
  std::optional<std::int32_t> capture_zone;  // seconds east of UTC
  bool operator==(const ExportRow&) const = default;
};

template <typename T>
using ReadResult = std::expected<T, std::string>;

// From a value the caller parsed (command arguments, a journal value).
ReadResult<Rules> read_export_rules(const nlohmann::json& value);
ReadResult<PlanItem> read_plan_item(const nlohmann::json& value);
ReadResult<Plan> read_plan(const nlohmann::json& value);
ReadResult<IsPlani> read_export_plan_json(const nlohmann::json& value);
// From raw text: the strict reader, then the record's reader.
ReadResult<Rules> read_export_rules_text(std::string_view text);
ReadResult<IsPlani> read_export_plan_text(std::string_view text);

// The five keys always, the two switches only when true.
nlohmann::json rules_json(const Rules& rules);
// The plan and its items in the tables' order (the preview's answer).
nlohmann::ordered_json plan_answer_json(const Plan& plan);
nlohmann::ordered_json plan_item_answer_json(const PlanItem& item);
// The journalled value {plan, klasorler}; keys in byte order.
ReadResult<nlohmann::json> export_plan_json(const Plan& plan, const FolderNamesById& klasorler);

// root / dir / new_name (dir left out when empty).
std::filesystem::path planned_target_path(const std::filesystem::path& root, const PlanItem& item);

// The parent folders of the items' sources, in path order, each once.
std::vector<std::filesystem::path> plan_source_folders(const std::vector<PlanItem>& items);

}  // namespace corvak::disa_aktarma
