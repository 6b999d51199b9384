#pragma once
// A phone's result written into the catalogue as one undo group: decisions,
// folders (new ones too), titles, notes, tags and scenes, leaving alone the
// clips the Mac changed since the package was opened.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "eslik/src/paket.h"
#include "eslik/src/sonuc.h"

namespace corvak::eslik_kopru {

inline constexpr const char* kPhoneGroupsSetting = "eslik.telefon_gruplari";

// The undo groups of earlier phone results, oldest first.
std::vector<std::int64_t> read_phone_groups(db::Connection& db);
db::SqlResult<void> save_phone_groups_setting(db::Connection& db, std::int64_t group);

// Over the caller's locked connection; the whole result or nothing of it.
std::expected<eslik::Makbuz, std::string> apply_receipt(
    db::Connection& db, const std::vector<eslik::YeniKlasor>& yeni_klasorler,
    const std::vector<eslik::KlipSonucu>& klipler, std::int64_t acilis, std::int64_t now);

}  // namespace corvak::eslik_kopru
