/*
 * Turns the tally of an export into its closing record and sends that record out.
 * build_export_result fills the record from the tally and, if there is one, the job's end;
 * export_result_json lays it out for the end event, and write_export_result makes text from the
 * same layout. The usage counts are derived from the finished record too, while the search for
 * emptied source folders works from the plan items and asks each volume separately.
 */
#include "disa_aktarma/export_result.h"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "app/app.h"
#include "app/outcome_counts.h"
#include "mhl/mhl.h"
#include "platform/volume_answers.h"
#include "runtime/json_fields.h"
#include "runtime/text.h"
#include "runtime/usage_counts.h"
#include "trash/leftovers.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;

constexpr app::OutcomeStage kStage = app::OutcomeStage::DisaAktarma;
// An export of many clips has no one media class.
const std::optional<app::MediaDescriptor> kMedia;

}  // namespace

// Without `end`, the manifest, kalkan_klasorler and the four error texts taken from it keep their
// empty defaults.
ExportResult build_export_result(const AktarmaSayaci& t, std::vector<std::string> emptied,
                                 ElapsedMs elapsed_ms, const std::optional<ExportJobEnd>& end) {
  ExportResult r;
  r.moved = t.moved;
  r.renamed = t.renamed;
  r.emptied_dirs = std::move(emptied);
  r.skipped = t.skipped;
  r.failed = t.failed;
  r.verified = t.verified;
  r.tasinan_bayt = t.tasinan_bayt;
  r.elapsed_ms = elapsed_ms;
  r.yedek_yazildi = t.yedek_yazildi;
  r.yedek_hata = t.yedek_hata;
  r.yedek_basarisiz = t.yedek_basarisiz;
  r.dolan_hedef = t.dolan_hedef;
  r.kopan_birim = t.kopan_birim;
  r.yanit_vermiyor = t.yanit_vermiyor;
  r.kaynak_kaldi = t.kaynak_kaldi;
  r.ek_baglanan = t.ek_baglanan;
  r.ek_kopyalanan = t.ek_kopyalanan;
  r.durduruldu = t.durduruldu;
  r.yol_yazilamadi = t.yol_yazilamadi;
  // Counts entries of all four lists: 10, 2, 3 and 1 entries make 16.
  r.dosya_sayisi =
      t.manifest.size() + t.atlananlar.size() + t.yan_manifest.size() + t.yan_atlananlar.size();
  r.hatali_dosyalar = t.hatali_dosyalar;
  r.yan_dosya_hatasi = t.yan_dosya_hatasi;
  if (end) {
    r.manifest = end->manifest;
    r.kalkan_klasorler = end->kalkan_klasorler;
    r.mhl_hatasi = end->mhl_hatasi;
    r.yedek_mhl_hatasi = end->yedek_mhl_hatasi;
    r.kayit_hatasi = end->kayit_hatasi;
    r.makbuz_hatasi = end->makbuz_hatasi;
  }
  return r;
}

// Divides by hand because std::to_string has no overload for a 128-bit integer. Digits come out
// last first, so 305 is collected as "503" and then reversed. Zero is answered up front, as the
// loop would leave the text empty.
std::string elapsed_ms_text(ElapsedMs ms) {
  if (ms == 0) return "0";
  std::string digits;
  while (ms != 0) {
    digits.push_back(static_cast<char>('0' + static_cast<int>(ms % 10)));
    ms /= 10;
  }
  std::ranges::reverse(digits);
  return digits;
}

// Insertion order is the key order of the output, and write_export_result inherits it.
// yanit_vermiyor and yan_dosya_hatasi are left out when unset; every other key is always present.
ojson export_result_json(const ExportResult& r) {
  ojson o = ojson::object();
  o["moved"] = r.moved;
  o["renamed"] = r.renamed;
  o["emptied_dirs"] = r.emptied_dirs;
  o["skipped"] = r.skipped;
  o["failed"] = r.failed;
  o["verified"] = r.verified;
  o["tasinan_bayt"] = r.tasinan_bayt;
  // A count past 2^64 - 1 does not fit the JSON value: only the text form
  // (write_export_result) carries it whole.
  o["elapsed_ms"] = r.elapsed_ms > ~std::uint64_t{0} ? ~std::uint64_t{0}
                                                     : static_cast<std::uint64_t>(r.elapsed_ms);
  o["manifest"] = r.manifest;
  o["yedek_yazildi"] = r.yedek_yazildi;
  o["yedek_hata"] = r.yedek_hata;
  o["yedek_basarisiz"] = r.yedek_basarisiz;
  o["dolan_hedef"] = r.dolan_hedef;
  o["mhl_hatasi"] = r.mhl_hatasi;
  o["yedek_mhl_hatasi"] = r.yedek_mhl_hatasi;
  o["kalkan_klasorler"] = r.kalkan_klasorler;
  o["kopan_birim"] = r.kopan_birim;
  if (r.yanit_vermiyor) o["yanit_vermiyor"] = true;
  o["kaynak_kaldi"] = r.kaynak_kaldi;
  o["ek_baglanan"] = r.ek_baglanan;
  o["ek_kopyalanan"] = r.ek_kopyalanan;
  o["durduruldu"] = r.durduruldu;
  o["yol_yazilamadi"] = r.yol_yazilamadi;
  o["kayit_hatasi"] = r.kayit_hatasi;
  o["makbuz_hatasi"] = r.makbuz_hatasi;
  o["dosya_sayisi"] = r.dosya_sayisi;
  ojson failed = ojson::array();
  for (const auto& f : r.hatali_dosyalar) {
    ojson one = ojson::object();
    one["ad"] = f.ad;
    one["neden"] = f.neden;
    failed.push_back(std::move(one));
  }
  o["hatali_dosyalar"] = std::move(failed);
  if (r.yan_dosya_hatasi) o["yan_dosya_hatasi"] = *r.yan_dosya_hatasi;
  return o;
}

// Assembles the object member by member instead of dumping it whole, so that elapsed_ms can be
// written from the 128-bit value rather than the capped one in the JSON.
std::string write_export_result(const ExportResult& r) {
  const ojson o = export_result_json(r);
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : o.items()) {
    if (!first) out += ',';
    first = false;
    // Dumping the key as a JSON string adds its quotes and any escapes.
    out += ojson(key).dump();
    out += ':';
    out += key == "elapsed_ms" ? elapsed_ms_text(r.elapsed_ms) : value.dump();
  }
  return out + "}";
}

std::vector<std::string> find_emptied_source_folders(const std::vector<PlanItem>& items,
                                                     const std::function<bool()>& stop) {
  // The folders by the volume holding them (the mount table alone), in plan order.
  std::vector<std::pair<fs::path, std::vector<fs::path>>> by_volume;
  // Keeps the first spelling of each folder. Comparing normalised forms makes "/a/x/../b" and
  // "/a/b" one folder, so it is looked at and reported once.
  std::vector<fs::path> seen;
  for (const auto& item : items) {
    if (item.ek) continue;
    const fs::path parent = fs::path(item.old_path).parent_path();
    if (parent.empty()) continue;
    if (std::ranges::any_of(seen, [&](const fs::path& f) {
          return f.lexically_normal() == parent.lexically_normal();
        }))
      continue;
    seen.push_back(parent);
    const fs::path volume = mount_point_of(parent);
    // A linear search in a vector, since a map would sort the volumes and lose the plan order.
    auto it = std::ranges::find(by_volume, volume, &decltype(by_volume)::value_type::first);
    if (it == by_volume.end()) it = by_volume.insert(by_volume.end(), {volume, {}});
    it->second.push_back(parent);
  }
  std::vector<std::string> out;
  for (auto& [volume, folders] : by_volume) {
    // Owned with the look, which may be left behind on a card that hangs.
    auto emptied = std::make_shared<std::vector<std::string>>();
    // Copied out first because the lambda's capture moves `folders` away, and the order in which
    // call arguments are evaluated is not fixed.
    const fs::path first = folders.front();
    const bool answered = ask_volume(
        first,
        [emptied, folders = std::move(folders)] {
          for (const auto& f : folders)
            if (trash::dir_is_effectively_empty(f)) emptied->push_back(utf8_lossy(f.native()));
        },
        stop);
    // Without an answer the look may still be adding to this list, so it is read only after one.
    if (answered) out.insert(out.end(), emptied->begin(), emptied->end());
  }
  return out;
}

std::string end_notice_target_name(const fs::path& target_root) {
  auto name = mhl::root_final_name(target_root);
  return name ? *name : utf8_lossy(target_root.native());
}

// Counts the job once and then files it as either failed or completed. Speed is measured apart
// from that outcome, so a failed export that moved enough bytes is still bucketed.
void count_export_measures(const ExportResult& r) {
  add_usage_count("disa.is", 1);
  if (r.yedek_basarisiz != 0) add_usage_count("disa.yedek_hata", r.yedek_basarisiz);
  if (r.tasinan_bayt >= 100'000'000 && r.elapsed_ms != 0) {
    // Multiplies before dividing to keep precision; in 128 bits the product cannot overflow.
    // 3,000,000,000 bytes in 20,000 ms give 150 MB/s. Small jobs and a zero time are kept out by
    // the condition above, which also prevents a division by zero.
    const ElapsedMs rate = static_cast<ElapsedMs>(r.tasinan_bayt) * 1000 / r.elapsed_ms / 1'000'000;
    static constexpr std::array<std::uint64_t, 5> kThresholds = {25, 50, 100, 200, 400};
    // Any backup attempt, even one that failed, puts the speed under its own key, so the two kinds
    // of run do not mix.
    const bool backup = r.yedek_yazildi != 0 || r.yedek_basarisiz != 0;
    bucket_measure_key(backup ? "disa.yedekli_mb_sn" : "disa.mb_sn",
                       static_cast<std::uint64_t>(rate), kThresholds);
  }
  const std::uint64_t ms = r.elapsed_ms > ~std::uint64_t{0}
                               ? ~std::uint64_t{0}
                               : static_cast<std::uint64_t>(r.elapsed_ms);
  // A set dolan_hedef makes the outcome a failure even when `failed` is 0, and it decides the
  // recorded reason when both are present.
  if (r.failed != 0 || r.dolan_hedef) {
    add_usage_count(app::outcome_measure_key(kStage, false, kMedia), 1);
    app::record_outcome_event(kStage, false, r.dolan_hedef ? "io.enospc" : "bilinmiyor", kMedia,
                              {ms, r.tasinan_bayt, 0});
  } else {
    app::count_stage_media(kStage, kMedia);
    app::record_slow_job_measurement(kStage, kMedia, {ms, r.tasinan_bayt, 0});
  }
}

// Does nothing without an app. The payload carries the JSON form, so its elapsed_ms is capped at
// 64 bits.
void emit_export_end(const app::App* app, const ExportResult& result, const nlohmann::json& baglam,
                     const std::string& dest, const fs::path& target_root,
                     const std::string& durum) {
  if (!app) return;
  ojson payload = ojson::object();
  payload["sonuc"] = export_result_json(result);
  payload["baglam"] = baglam;
  payload["hedef"] = dest;
  payload["proje"] = utf8_lossy(target_root.native());
  payload["durum"] = durum;
  app->emit(kExportEndEvent, payload);
}

}  // namespace corvak::disa_aktarma
