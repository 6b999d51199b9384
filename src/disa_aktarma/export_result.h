#pragma once
// The one record an export ends with: the command's answer and the `sonuc`
// of the end event `disa-aktarma-bitti`; and the pieces of the end around it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "disa_aktarma/is_sonu.h"
#include "disa_aktarma/job_records.h"

namespace corvak::app {
class App;
}

namespace corvak::disa_aktarma {

inline constexpr const char* kExportEndEvent = "disa-aktarma-bitti";

using ElapsedMs = unsigned __int128;

struct ExportResult {
  std::uint64_t moved = 0, renamed = 0;
  std::vector<std::string> emptied_dirs;
  std::uint64_t skipped = 0, failed = 0, verified = 0, tasinan_bayt = 0;
  ElapsedMs elapsed_ms = 0;
  std::string manifest;
  std::uint64_t yedek_yazildi = 0;
  std::optional<std::string> yedek_hata;
  std::uint64_t yedek_basarisiz = 0;
  std::optional<std::string> dolan_hedef, mhl_hatasi, yedek_mhl_hatasi;
  std::vector<std::string> kalkan_klasorler;
  std::optional<std::string> kopan_birim;
  bool yanit_vermiyor = false;  // kopan_birim is a target that stopped answering
  std::uint64_t kaynak_kaldi = 0, ek_baglanan = 0, ek_kopyalanan = 0;
  bool durduruldu = false;
  std::uint64_t yol_yazilamadi = 0;
  std::optional<std::string> kayit_hatasi, makbuz_hatasi;
  std::uint64_t dosya_sayisi = 0;
  std::vector<HataliDosya> hatali_dosyalar;
  std::optional<std::string> yan_dosya_hatasi;
};

ExportResult build_export_result(const AktarmaSayaci& tally, std::vector<std::string> emptied,
                                 ElapsedMs elapsed_ms, const std::optional<ExportJobEnd>& end);
// Compact JSON, keys in the record's order; `yan_dosya_hatasi` only when present.
std::string write_export_result(const ExportResult& result);
nlohmann::ordered_json export_result_json(const ExportResult& result);
std::string elapsed_ms_text(ElapsedMs ms);

// Source folders of main items that the move left holding nothing but clutter.
// Each volume's folders are looked at as one watched call that carries the
// job's stop: a card that does not answer (or a stop while one hangs) leaves
// its folders out instead of holding the job's end.
std::vector<std::string> find_emptied_source_folders(const std::vector<PlanItem>& items,
                                                     const std::function<bool()>& stop = {});
std::string end_notice_target_name(const std::filesystem::path& target_root);

// The measurements of an export that ended completed or abandoned.
void count_export_measures(const ExportResult& result);

void emit_export_end(const app::App* app, const ExportResult& result, const nlohmann::json& baglam,
                     const std::string& dest, const std::filesystem::path& target_root,
                     const std::string& durum);

}  // namespace corvak::disa_aktarma
