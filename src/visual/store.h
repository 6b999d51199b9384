#pragma once
// Frame vectors in the catalogue: a clip's vectors of one model replaced
// together with its pass record in gorsel_cozumu, and both mirrored onto the
// clip's live content twins. Every write leaves the file's sense rows empty
// (its tags are stale once its vectors change), answers its "gorsel"
// re-analysis request and logs it as changed. The caller holds the
// catalogue lock.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/sqlite.h"
#include "ocr/records.h"

namespace corvak::visual {

inline constexpr std::int64_t kVisualPassVersion = 2;

struct FrameVector {
  std::int64_t start_ms = 0;
  std::vector<float> values;
};

// Why a vector cannot be stored.
struct VectorProblem {
  enum class Kind { Empty, NotFinite, Size, ZeroNorm };
  Kind kind = Kind::Empty;
  std::size_t found = 0, expected = 0;  // for Size
  std::string text() const;
  bool operator==(const VectorProblem&) const = default;
};

using StoreFailure = std::variant<VectorProblem, db::SqliteError>;
std::string failure_text(const StoreFailure& failure);

// The checks of write_embeddings, in list order, without writing.
std::expected<void, VectorProblem> check_frame_vectors(std::string_view model,
                                                       const std::vector<FrameVector>& vectors);

// Replaces the file's rows of `model` with `vectors` and rewrites its pass
// record; answers the number of rows. An empty list touches nothing.
std::expected<std::int64_t, StoreFailure> write_embeddings(db::Connection& db, std::int64_t file_id,
                                                           std::string_view model,
                                                           const std::vector<FrameVector>& vectors,
                                                           const ocr::VisualPassRecord& record);

db::SqlResult<void> upsert_visual_pass(db::Connection& db, std::int64_t file_id,
                                       const ocr::VisualPassRecord& record);

// Gives every live content twin exactly the source's rows of `model` and its
// pass record (none when the source has none); answers the number of twins.
db::SqlResult<std::int64_t> copy_visual_to_twins(db::Connection& db, std::int64_t source_file_id,
                                                 std::string_view model);

}  // namespace corvak::visual
