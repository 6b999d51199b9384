#pragma once
// The clip view's transcript: read for display, one sentence corrected (the
// content twins follow), and the file offered for saving as plain text, SRT
// or WebVTT.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::transcribe {

enum class ExportForm { Text, Srt, Vtt };

// What the save panel is offered, built under the catalogue lock.
struct TranscriptExport {
  bool has_raw_segments = false;
  std::optional<std::string> text;  // none: nothing to export
  std::string proposed_name;
};

ExportForm export_form(std::string_view bicim);
// Built under the catalogue lock.
std::expected<TranscriptExport, std::string> build_transcript_export(db::Connection& db,
                                                                     std::int64_t file_id,
                                                                     ExportForm form);

// The answer of the clip view's transcript read.
std::expected<nlohmann::ordered_json, std::string> transcript_view(db::Connection& db,
                                                                   std::int64_t file_id);

// Replaces the text of the clip's non-empty sentence at `ms`; answers how many
// rows changed.
db::SqlResult<std::int64_t> correct_transcript_rows(db::Connection& db, std::int64_t file_id,
                                                    std::int64_t ms, const std::string& text);
// The same correction on the clip's content twins, and their results copied.
db::SqlResult<void> spread_correction_to_twins(db::Connection& db, std::int64_t file_id,
                                               std::int64_t ms, const std::string& text);

}  // namespace corvak::transcribe
