#pragma once
// Whether a clip can be previewed, with the reason when it cannot: written by
// the frame-sheet and cover passes, read by every pass that retries clips.
#include <cstdint>

#include "db/sqlite.h"

namespace corvak::db {

// The stored reason codes, in their order.
enum class PreviewReason {
  AracYok = 0,
  KodekDesteklenmiyor = 1,
  DosyaBozuk = 2,
  AtlasDusdu = 3,
  None
};

// Sets `yetenek_onizleme` (1 or 0) and its reason (NULL when capable or for
// no reason); an empty file failing for a codec or damage reason is recorded
// as 'bos_dosya'.
SqlResult<void> set_preview_capability(Connection& db, std::int64_t file_id, bool capable,
                                       PreviewReason reason = PreviewReason::None);

}  // namespace corvak::db
