#pragma once
// Repair of a copied folder after a verification: the failed files are copied
// again from where the delivery logs say they came from, each new copy must
// match the hash the history records, the corrupt copies are set aside (never
// deleted), and the repaired files get a new manifest generation.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "mhl/mhl.h"

namespace corvak::mhl {

inline constexpr std::string_view kRepairComment =
    "Corvak: failed copies re-copied from source and re-verified";

enum class SkipReason { KaynakYok, KaynakDegismis, Basarisiz };

struct SkippedFile {
  std::string yol;
  SkipReason neden = SkipReason::Basarisiz;
  std::optional<std::string> disk;
  // Relative path of a verified copy left under a visible name because it
  // could not take the target's name.
  std::optional<std::string> kopya;
};

struct MhlRepairResult {
  std::vector<std::string> onarilan;
  std::vector<SkippedFile> atlanan;
  std::optional<std::string> mhl_hatasi;
  bool durduruldu = false;
};

nlohmann::ordered_json to_json(const MhlRepairResult& result);

// The Trash of the desktop; until it is wired in, corrupt copies go to
// ascmhl/bozuk-kopyalar. Answers whether the file was moved there.
void set_repair_trash(std::function<bool(const fs::path&)> move_to_trash);

// Delivery logs "_Corvak_*.csv" in the folder and up to depth levels below,
// links not followed, in path order.
std::vector<fs::path> collect_delivery_logs(const fs::path& folder, int depth);
// Fields of one delivery-log line (quotes, doubled quotes, commas inside quotes).
std::vector<std::string> csv_line_fields(std::string_view line);
// Relative path under the root -> the source the file was delivered from.
std::map<std::string, std::string> delivery_source_map(const fs::path& root,
                                                       const std::vector<fs::path>& logs);

std::expected<MhlRepairResult, std::string> run_mhl_repair(const fs::path& root,
                                                           const std::vector<std::string>& files);

// Command: {"yol": text, "dosyalar": [text]} -> MhlRepairResult.
std::expected<nlohmann::ordered_json, std::string> mhl_onar(const nlohmann::json& args);

namespace mhl_onarim_detail {
// Runs just before the verified copy takes the target's name: tests occupy
// the name here to prove the copy is kept visible.
void set_before_final_rename_hook(std::function<void(const fs::path& target)> hook);
}  // namespace mhl_onarim_detail

}  // namespace corvak::mhl
