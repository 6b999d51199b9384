#pragma once
// The catalogue side of the face counts: which clips still want a count,
// how far the library is counted, and the one-row write of a clip's answer.
// Every function expects the caller to hold the catalogue lock.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/sqlite.h"

namespace corvak::yuz {

// The face-measure version, written into `yuz_olcumleri.surum` and compared
// by every query (bound as text).
inline constexpr std::string_view kFaceVersion = "1";
inline constexpr std::int64_t kFacesPerPass = 4;

// One row of the candidate query, in the order read.
struct FaceCandidate {
  std::int64_t id = 0;
  std::string atlas_path;
  std::int64_t atlas_hucre_w = 0, atlas_hucre_h = 0, atlas_sutun = 0, atlas_hucre_sayisi = 0;
  std::int64_t size = 0, mtime = 0;
  bool operator==(const FaceCandidate&) const = default;
};

// What corvak-atlas --yuz answers.
struct Olcum {
  std::uint32_t max_faces = 0;
  double max_face_ratio = 0;
  std::uint64_t frames = 0;
};

// The candidate condition over `files f`; ?1 is the version text. The ids are
// the clips set aside for this pass.
std::expected<std::string, std::string> face_candidates_where(
    const std::vector<std::int64_t>& left_out);
FaceCandidate read_face_candidate(const db::Statement& row);
// At most four, oldest capture first.
db::SqlResult<std::vector<FaceCandidate>> face_candidates(
    db::Connection& db, const std::vector<std::int64_t>& left_out);
// (done, done + pending).
db::SqlResult<std::pair<std::uint64_t, std::uint64_t>> count_face_progress(
    db::Connection& db, const std::vector<std::int64_t>& left_out);
// True when exactly one row changed: the row is written only while the file
// still has the sheet, size and modification time the count was made from.
db::SqlResult<bool> store_face_measure(db::Connection& db, const FaceCandidate& candidate,
                                       const Olcum& measure);
// Removes the clip's failure counter of the channel.
db::SqlResult<void> clear_channel_failure(db::Connection& db, std::int64_t file_id,
                                          std::string_view channel);

}  // namespace corvak::yuz
