/*
 * Stores one clip's text reading: the moments first, then the yazi_cozumu row that says how
 * complete the reading is, then the results for files sharing its content_id. A full pass hands
 * its moments over as a replacement or writes an empty marker, while a partial pass only adds
 * texts not yet present. mark_for_reread raises a flag on that row, which keeps
 * read_partial_ocr_record from offering it until the next store clears it.
 */
#include "ocr/store.h"

#include <set>

#include "db/savepoint.h"
#include "db/search_rows.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/try.h"
#include "transcribe/moment_writers.h"

namespace corvak::ocr {
namespace {

constexpr std::string_view kKind = "ocr";

db::SqlResult<void> insert_new_texts(db::Connection& db, std::int64_t file_id,
                                     std::string_view model,
                                     const std::vector<OcrMoment>& moments) {
  // Holds the keys of stored texts and of those added below, so a repeat within the new moments is
  // skipped as well. "Merhaba  Dünya" and "merhaba dünya" count as the same text.
  std::set<std::string> keys;
  {
    auto existing = db.prepare(
        "SELECT text FROM moments WHERE file_id = ?1 AND kind = 'ocr' AND trim(COALESCE(text, '')) "
        "<> ''");
    if (!existing) return std::unexpected(existing.error());
    if (auto b = existing->bind_all(file_id); !b) return b;
    for (;;) {
      auto row = existing->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      if (auto text = existing->column_optional_text(0)) keys.insert(normalize_ocr_text(*text));
    }
  }
  auto insert = db.prepare(
      "INSERT INTO moments (file_id, start_ms, end_ms, kind, text, vec, source, model) "
      "VALUES (?1, ?2, ?3, 'ocr', ?4, ?5, 'ai', ?6)");
  if (!insert) return std::unexpected(insert.error());
  std::size_t inserted = 0;
  for (const auto& m : moments) {
    if (trim_white(m.text).empty()) continue;
    if (!keys.insert(normalize_ocr_text(m.text)).second) continue;
    // SQLite refuses new bindings on a statement that has been stepped and not reset.
    insert->reset();
    if (auto b = insert->bind_all(file_id, m.start_ms, m.end_ms, m.text, nullptr, model); !b)
      return b;
    if (auto r = insert->run(); !r) return r;
    ++inserted;
  }
  // Without a new text the blank rows stay, so an earlier empty marker remains valid.
  if (inserted == 0) return {};
  // Once real text exists, blank rows would contradict it. COALESCE makes a row without a source
  // count as not the user's; a plain comparison with NULL would leave it undeleted.
  return db.execute(
      "DELETE FROM moments WHERE file_id = ?1 AND kind = 'ocr' AND trim(COALESCE(text, '')) = '' "
      "AND COALESCE(source, '') <> ?2",
      file_id, transcribe::kUserSource);
}

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const auto& s : items) out += (out.empty() ? "" : std::string(sep)) + s;
  return out;
}

}  // namespace

// surum is not filled here, so a caller that wants it stored has to set it. Languages tr and en
// with detection on give "tr;en+oto"; no language at all gives "+oto".
TextPassRecord ocr_request_options(const ClipTextResult& result,
                                   const std::vector<std::string>& codes) {
  TextPassRecord r;
  r.istenen = join(codes, ",");
  r.kullanilan = join(result.languages, ";") + (result.auto_detected ? "+oto" : "");
  r.revizyon = result.rev;
  r.isletim = result.os;
  r.yontem = result.method;
  r.missing = result.missing;
  r.istenen_kare = result.istenen_kare;
  r.okunan_kare = result.okunan_kare;
  r.benzer_kare = result.benzer_kare;
  r.eksik_kare = result.eksik_kare;
  return r;
}

db::SqlResult<void> store_ocr_text(db::Connection& db, std::int64_t file_id, std::string_view model,
                                   const std::vector<OcrMoment>& moments,
                                   const TextPassRecord& record, bool partial) {
  if (!partial) {
    if (moments.empty()) {
      if (auto w = transcribe::write_empty_result_marker(db, file_id, kKind, model); !w) return w;
    } else {
      std::vector<transcribe::MomentInput> inputs;
      for (const auto& m : moments) inputs.push_back({m.start_ms, m.end_ms, m.text, std::nullopt});
      CORVAK_TRY(transcribe::replace_channel_moments(db, file_id, kKind, model, inputs));
    }
  } else {
    // Makes the inserts and the removal of blank rows one unit, so a failure midway leaves the
    // clip's earlier moments as they were.
    if (auto s = db.exec("SAVEPOINT corvak_islem"); !s) return s;
    auto added = insert_new_texts(db, file_id, model, moments);
    if (added) added = db.exec("RELEASE corvak_islem");
    // ROLLBACK TO leaves the savepoint open, hence the RELEASE after it. Its own result is dropped
    // so that the caller gets the first error.
    if (!added) {
      (void)db.exec("ROLLBACK TO corvak_islem; RELEASE corvak_islem");
      return added;
    }
    const std::int64_t ids[] = {file_id};
    // The moments are already released at this point, so a search index failure is logged and the
    // store goes on.
    if (auto refreshed = db::refresh_search_rows(db, ids); !refreshed)
      write_log_line(kLogWarning, fill_in("klip {} arama dizinine eklenemedi: {}", file_id,
                                          refreshed.error().message));
  }

  // Ranges 0 to 1500 and 3000 to 4000 become "0-1500,3000-4000", the text read_partial_ocr_record
  // later parses. A complete reading stores an empty string and tam 1.
  std::string eksik;
  for (const auto& [a, b] : record.missing)
    eksik += (eksik.empty() ? "" : ",") + fill_in("{}-{}", a, b);
  const bool tam = record.missing.empty();
  // A new row starts with deneme 1 even on a partial pass; on an existing row a partial pass adds
  // one and a full pass goes back to 1. Either way yeniden is cleared, which answers a pending
  // reread request.
  auto upsert = db.execute(
      "INSERT INTO yazi_cozumu (file_id, surum, istenen, kullanilan, revizyon, isletim, yontem, "
      "istenen_kare, "
      "okunan_kare, benzer_kare, eksik_kare, eksik, tam, deneme, yeniden, yazildi) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 1, 0, CAST(strftime('%s', "
      "'now') AS INTEGER)) "
      "ON CONFLICT(file_id) DO UPDATE SET surum = excluded.surum, istenen = excluded.istenen, "
      "kullanilan = excluded.kullanilan, revizyon = excluded.revizyon, isletim = excluded.isletim, "
      "yontem = excluded.yontem, istenen_kare = excluded.istenen_kare, okunan_kare = "
      "excluded.okunan_kare, "
      "benzer_kare = excluded.benzer_kare, eksik_kare = excluded.eksik_kare, eksik = "
      "excluded.eksik, "
      "tam = excluded.tam, yazildi = excluded.yazildi, yeniden = 0, "
      "deneme = CASE WHEN ?14 THEN yazi_cozumu.deneme + 1 ELSE 1 END",
      file_id, record.surum, record.istenen, record.kullanilan, record.revizyon, record.isletim,
      record.yontem, static_cast<std::int64_t>(record.istenen_kare),
      static_cast<std::int64_t>(record.okunan_kare), static_cast<std::int64_t>(record.benzer_kare),
      static_cast<std::int64_t>(record.eksik_kare), eksik, static_cast<std::int64_t>(tam ? 1 : 0),
      static_cast<std::int64_t>(partial ? 1 : 0));
  if (!upsert) return upsert;
  CORVAK_TRY(transcribe::copy_results_to_content_twins(db, file_id, kKind));
  // Must follow the upsert, since it copies the row just written. Deleted twins are skipped, a
  // file without a content_id has none, and a twin's own row is overwritten, deneme included.
  return db.execute(
      "INSERT OR REPLACE INTO yazi_cozumu (file_id, surum, istenen, kullanilan, revizyon, isletim, "
      "yontem, "
      "istenen_kare, okunan_kare, benzer_kare, eksik_kare, eksik, tam, deneme, yeniden, yazildi) "
      "SELECT f2.id, y.surum, y.istenen, y.kullanilan, y.revizyon, y.isletim, y.yontem, "
      "y.istenen_kare, "
      "y.okunan_kare, y.benzer_kare, y.eksik_kare, y.eksik, y.tam, y.deneme, y.yeniden, y.yazildi "
      "FROM yazi_cozumu y JOIN files f ON f.id = y.file_id "
      "JOIN files f2 ON f2.content_id = f.content_id AND f2.id <> f.id AND f2.deleted_at IS NULL "
      "WHERE y.file_id = ?1 AND f.content_id IS NOT NULL",
      file_id);
}

// All or nothing: the first failing update rolls back the earlier ones and returns its error.
db::SqlResult<std::int64_t> mark_for_reread(db::Connection& db,
                                            const std::vector<std::int64_t>& ids) {
  CORVAK_TRY(db::open_savepoint(db));
  std::int64_t marked = 0;
  for (const std::int64_t id : ids) {
    if (auto done = db.execute("UPDATE yazi_cozumu SET yeniden = 1 WHERE file_id = ?1", id);
        !done) {
      db::rollback_savepoint(db);
      return std::unexpected(std::move(done).error());
    }
    // An id without a record adds 0. SQLite counts matched rows even when the value stays the
    // same, so an id listed twice counts twice.
    marked += db.changes();
  }
  CORVAK_TRY(db::release_savepoint(db));
  return marked;
}

}  // namespace corvak::ocr
