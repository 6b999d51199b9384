#pragma once
// What a finished export leaves behind: a receipt in the ledger of the data
// folder, the ASC MHL generations of the target and the backup, the delivery
// log for the editor, and the record in the catalogue.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "disa_aktarma/job_records.h"
#include "disa_aktarma/plan.h"
#include "transfer/target_work.h"

namespace corvak::disa_aktarma {

inline constexpr std::string_view kLedgerFolder = "defterler";
inline constexpr std::string_view kLedgerFile = "makbuzlar.json";
inline constexpr std::size_t kReceiptsKept = 20;
// The delivery log's six header lines, 353 bytes.
extern const std::string_view kDeliveryLogHeader;

struct Makbuz {
  std::string id;
  std::string hedef;
  std::string klasor_adi;
  std::uint64_t klip_sayisi = 0;
  std::uint64_t toplam_bayt = 0;
  std::int64_t baslangic = 0;
  std::int64_t bitis = 0;
  std::string kip;
  std::uint64_t dogrulandi = 0;
  std::uint64_t atlanan = 0;
  std::uint64_t hatali = 0;
  std::string sonuc;
  bool operator==(const Makbuz&) const = default;
};
nlohmann::ordered_json makbuz_json(const Makbuz& receipt);
// Objects (keys in any order) or arrays of the 12 values; `sonuc` may be missing.
std::expected<std::vector<Makbuz>, std::string> read_makbuz(std::string_view text);

struct CatalogueRecordAnswer {
  std::optional<std::string> kayit_hatasi;
  std::vector<std::string> kalkan_klasorler;
};

struct ExportEndContext {
  std::filesystem::path target_root;
  std::string mode;
  std::filesystem::path ledger_folder;
  std::function<std::map<std::int64_t, ClipDeliveryDetails>(const std::vector<std::int64_t>&)>
      row_lookup;
  std::function<CatalogueRecordAnswer(const AktarmaSayaci&)> catalogue_record;
  std::optional<std::filesystem::path> backup_root;
  std::int64_t start_time = 0;
  bool project_folder_given = false;
  std::function<std::int64_t()> now;  // seconds since 1970; the wall clock when empty
  // Runs one of the end's writes on the volume holding `on` (the write owns
  // what it touches) and says how it came back: Working once it is done, else
  // why it was left behind. The write is handed what it asks before it
  // writes: false once the job has left it behind. Inline when empty.
  using EndWrite = std::function<void(const std::function<bool()>& still_wanted)>;
  std::function<transfer::TargetVerdict(const std::filesystem::path& on, EndWrite)> on_target;
  // An earlier run of the job wrote the hash lists already.
  bool hash_lists_written = false;
  // A run that resumes the job: a generation an earlier run's writer placed
  // as it was left behind (its rename was already on its way) may list the
  // target's clips, and they are not listed twice.
  bool resumed = false;
};

struct ExportJobEnd {
  std::string manifest;
  std::vector<std::string> kalkan_klasorler;
  std::optional<std::string> makbuz_hatasi;
  std::optional<std::string> mhl_hatasi;
  std::optional<std::string> yedek_mhl_hatasi;
  std::optional<std::string> kayit_hatasi;
};

// The end's writes on the target and the backup: the hash lists, then the
// delivery log. A backup that stops answering only fails its hash list; the
// target left behind, or either left by the user's stop, leaves the rest
// unwritten (`left_behind` says why).
struct TargetEnd {
  ExportJobEnd end;
  transfer::TargetVerdict left_behind = transfer::TargetVerdict::Working;
  bool hash_lists_written = false;
};
TargetEnd export_target_end(const ExportEndContext& context, const AktarmaSayaci& tally);
// The end's records in the library: the receipt and the catalogue's.
void export_library_end(const ExportEndContext& context, const AktarmaSayaci& tally,
                        ExportJobEnd& end);

// Both ends in turn; nothing when a disk of the job went away.
std::optional<ExportJobEnd> export_job_end(const ExportEndContext& context,
                                           const AktarmaSayaci& tally);

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// The ledger's receipts, latest end first, at most 20; none for a missing or unreadable ledger.
std::vector<Makbuz> recent_exports(const std::filesystem::path& ledger_folder);

std::filesystem::path ledger_folder_path();

}  // namespace corvak::disa_aktarma
