/*
 * Records a preview verdict with one UPDATE on the clip's row, leaving to SQL the one choice that
 * depends on the stored size.
 */
#include "db/preview_capability.h"

#include <optional>
#include <string>

namespace corvak::db {
namespace {

std::optional<std::string> reason_text(PreviewReason reason) {
  switch (reason) {
    case PreviewReason::AracYok:
      return "arac_yok";
    case PreviewReason::KodekDesteklenmiyor:
      return "kodek_desteklenmiyor";
    case PreviewReason::DosyaBozuk:
      return "dosya_bozuk";
    case PreviewReason::AtlasDusdu:
      return "atlas_dusdu";
    case PreviewReason::None:
      break;
  }
  return std::nullopt;
}

}  // namespace

SqlResult<void> set_preview_capability(Connection& db, std::int64_t file_id, bool capable,
                                       PreviewReason reason) {
  const std::optional<std::string> text = capable ? std::nullopt : reason_text(reason);
  // ?3 is the reason text. With size 0, 'dosya_bozuk' is stored as 'bos_dosya', while 'arac_yok'
  // stays. A NULL ?3 cannot make the condition true, so ELSE stores NULL.
  return db.execute(
      "UPDATE files SET yetenek_onizleme = ?2, yetenek_onizleme_neden = CASE WHEN size = 0 AND ?3 "
      "IN ('kodek_desteklenmiyor', 'dosya_bozuk') THEN 'bos_dosya' ELSE ?3 END WHERE id = ?1",
      file_id, capable ? 1 : 0, text);
}

}  // namespace corvak::db
