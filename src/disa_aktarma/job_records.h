#pragma once
// What an export job keeps in its journal so that a later run continues the
// same export: its arguments, the tally of each run with its list records,
// and the context one run hands to the per-file delivery (memory only).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "disa_aktarma/records.h"

namespace corvak::disa_aktarma {

// Keys of the job's journalled extras.
inline constexpr std::string_view kContextExtra = "disa_aktarma_baglami";
inline constexpr std::string_view kPlanExtra = "disa_aktarma_plani";
// Set once a run of the job wrote its hash lists, so a resume after the end's
// later writes were left behind does not write them again.
inline constexpr std::string_view kHashListsExtra = "disa_aktarma_mhl_yazildi";
inline constexpr std::string_view kSourceLabelExtra = "kaynak_ad";

// {ids, rules, dest, dest2, profile?}; keys in byte order, `dest2` null when
// not given, so a blank one is another export.
nlohmann::json export_job_args(const std::vector<std::int64_t>& ids, const Rules& rules,
                               const std::string& dest, const std::optional<std::string>& dest2,
                               const std::optional<std::string>& profile);

struct TeslimKalemi {
  std::int64_t file_id = 0;
  std::string old_path;
  std::string new_path;
  bool ek = false;
  bool operator==(const TeslimKalemi&) const = default;
};

struct Kayit {
  std::string yol;
  std::uint64_t boyut = 0;
  std::string karma;
  std::optional<std::int64_t> degistirilme;
  bool operator==(const Kayit&) const = default;
};

struct HataliDosya {
  std::string ad;
  std::string neden;
  bool operator==(const HataliDosya&) const = default;
};

inline constexpr std::size_t kListedFailedFiles = 50;

struct AktarmaSayaci {
  std::uint64_t moved = 0;
  std::uint64_t skipped = 0;
  std::uint64_t failed = 0;
  std::uint64_t renamed = 0;
  std::uint64_t verified = 0;
  std::uint64_t kaynak_kaldi = 0;
  std::uint64_t ek_baglanan = 0;
  std::uint64_t ek_kopyalanan = 0;
  std::uint64_t tasinan_bayt = 0;
  std::vector<TeslimKalemi> manifest;
  std::vector<TeslimKalemi> atlananlar;
  std::vector<std::int64_t> eksik_klipler;
  std::vector<Kayit> mhl_kayitlari;
  std::vector<Kayit> yedek_mhl;
  std::uint64_t yedek_yazildi = 0;
  std::optional<std::string> yedek_hata;
  std::uint64_t yedek_basarisiz = 0;
  bool yedek_koptu = false;
  std::optional<std::string> kopan_birim;
  // The lost volume is the target, which stopped answering (still mounted).
  // This run's own fact: not journalled, as a resumed run finds it anew.
  bool yanit_vermiyor = false;
  std::optional<std::string> dolan_hedef;
  bool durduruldu = false;
  std::uint64_t yol_yazilamadi = 0;
  std::vector<TeslimKalemi> yan_manifest;
  std::vector<TeslimKalemi> yan_atlananlar;
  std::optional<std::string> yan_dosya_hatasi;
  std::vector<HataliDosya> hatali_dosyalar;
  bool operator==(const AktarmaSayaci&) const = default;
};

ReadResult<TeslimKalemi> read_teslim_kalemi(const nlohmann::json& value);
ReadResult<Kayit> read_kayit(const nlohmann::json& value);
ReadResult<HataliDosya> read_hatali_dosya(const nlohmann::json& value);
ReadResult<AktarmaSayaci> read_aktarma_sayaci(const nlohmann::json& value);
ReadResult<AktarmaSayaci> read_aktarma_sayaci_text(std::string_view text);
// All 26 keys (absent texts as null); keys in byte order.
ReadResult<nlohmann::json> aktarma_sayaci_json(const AktarmaSayaci& tally);

// Lists the failed file while fewer than 50 are listed.
void append_failed_file(AktarmaSayaci& tally, const std::string& name, const std::string& reason);

// One run's view of its job, read by the per-file delivery and the sidecar
// settlement.
struct DeliveryContext {
  // The job whose journal records what the delivery verified; none outside a job.
  std::string job_id;
  std::string mode;
  std::filesystem::path target_root;
  std::optional<std::filesystem::path> backup_root;
  bool is_move = false;
  std::function<bool()> stop_requested;
  std::function<std::optional<std::string>()> removed_volume;
  std::function<std::optional<std::string>(const std::filesystem::path&, std::uint64_t)>
      full_volume;
  std::function<bool()> backup_gone;
  std::function<std::optional<std::string>(std::int64_t file_id, const std::string& new_path,
                                           const std::string& new_name)>
      update_catalogue_path;
  std::function<std::expected<std::uint64_t, std::string>(const std::filesystem::path& source,
                                                          const std::filesystem::path& target)>
      verified_copy;
  std::function<std::expected<void, std::string>(const std::filesystem::path& source,
                                                 const std::filesystem::path& target)>
      clone;
  std::function<void(std::uint64_t files_done, const std::string& current)> progress;
  // One read for the target and the backup; may decline (none): the single
  // verified copy is used then.
  struct DualOutcome {
    std::expected<std::uint64_t, std::string> primary;
    std::expected<std::uint64_t, std::string> backup;
  };
  std::function<std::optional<DualOutcome>(const std::filesystem::path& source,
                                           const std::filesystem::path& target,
                                           const std::filesystem::path& backup)>
      dual_copy;
};

}  // namespace corvak::disa_aktarma
