#pragma once
// The user's measurement of the automatic shot chips: the answers stored per
// clip (table sense_olcum), the sample of clips to ask about, and the report
// of precision and recall per chip (olcum_rapor.h). Only clips whose current
// tagging carries the tagger version in force take part.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"

namespace corvak::sense {

inline constexpr std::string_view kSubjectChipPrefix = "sense_konu_";
// Rows with fewer judged clips cannot pass, and the sample tops chips up to it.
inline constexpr std::int64_t kMeasureMinimumSample = 15;
// The sample never asks for more clips than this at once.
inline constexpr std::size_t kMeasureSampleCap = 500;

struct KonuCevabi {
  std::string anahtar;
  bool dogru = false;
};

struct Cevap {
  std::string mekan;
  std::string kadraj;
  bool selfie = false;
  bool drone = false;
  std::vector<KonuCevabi> konular;
  bool rastgele = false;
};

// Reads the answer record as an object or as an array in field order; the
// error says which field is missing, of the wrong type, or the wrong length.
std::expected<Cevap, std::string> read_cevap(const nlohmann::json& value);

// The (question, answer) rows of one clip in storage order, or the refusal
// text for an answer that is not one of the known ones.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> answer_rows(
    const Cevap& cevap);

// Replaces every answer row of the clip inside the catalogue savepoint; the
// caller holds the connection's lock. On failure nothing is written.
std::expected<void, std::string> save_answers(
    db::Connection& db, std::int64_t file_id,
    const std::vector<std::pair<std::string, std::string>>& rows, const std::string& version,
    std::int64_t zaman);

// Deletes every answer of every clip and version; the number of rows deleted.
db::SqlResult<std::int64_t> delete_all_answers(db::Connection& db);

// Distinct answered clips whose tagging carries the version.
db::SqlResult<std::int64_t> count_answered_clips(db::Connection& db, const std::string& version);
// Live clips tagged with the version.
db::SqlResult<std::int64_t> count_tagged_clips(db::Connection& db, const std::string& version);

// The first output of SplitMix64 seeded with the value.
std::uint64_t splitmix64_first(std::uint64_t seed);

// The display name of a subject chip in the language, none for any other key
// or a subject the scene dictionary does not hold.
std::optional<std::string> subject_chip_name(std::string_view key, std::string_view language);

// Whether a key names a subject chip by its shape alone.
bool is_subject_chip_key(std::string_view key);

// The sample as the page reads it ({"cevaplanan", "klipler"}).
db::SqlResult<nlohmann::ordered_json> draw_measurement_sample(db::Connection& db,
                                                              std::size_t wanted,
                                                              std::string_view language,
                                                              const std::string& version);

}  // namespace corvak::sense
