#pragma once
// One export as a queued transfer job: the plan (read back from the journal
// when an interrupted export resumes), the checks of sources and targets,
// the per-file delivery, and the end as completed, abandoned, waiting for a
// disk, or parked until the next start.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disa_aktarma/records.h"
#include "transfer/source_files.h"

namespace corvak::app {
class App;
}

namespace corvak::disa_aktarma {

struct ExportJobInput {
  std::vector<std::int64_t> ids;
  Rules rules;
  std::string dest;
  std::optional<std::string> dest2;
  std::optional<std::string> profile;
  std::optional<nlohmann::json> baglam;
  std::optional<transfer::KaynakOnayi> kaynak_onayi;
};

// The result record, or the error text.
std::expected<nlohmann::ordered_json, std::string> start_export_apply(const app::App* app,
                                                                      ExportJobInput input);

// Tests hold an export at its start (after its first looks at the volumes,
// before its plan) or between its last file and the end's writes: on arriving
// it creates `gate` + ".reached", then waits (a minute at most) while `gate`
// exists. Empty: no hold.
enum class ExportGate { Start, End };
void set_export_gate_for_tests(ExportGate which, std::filesystem::path gate);

// The input as the journal keeps it (no `baglam`).
std::expected<ExportJobInput, std::string> export_input_from_args(const nlohmann::json& args);

}  // namespace corvak::disa_aktarma
