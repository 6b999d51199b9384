#pragma once
// The process-wide list of transfer jobs: one per journal, registered since
// start-up or replayed from a journal an earlier run left behind.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/guarded.h"
#include "transfer/journal.h"

namespace corvak::transfer {

struct TransferJob {
  std::string id;
  std::string komut;
  nlohmann::json args;
  std::string hedef;
  std::int64_t baslangic = 0;
  std::optional<std::uint64_t> toplam;
  std::vector<Birim> volumes;
  std::map<std::string, Dogrulanan> primary;  // "dosya" records
  std::map<std::string, Dogrulanan> backup;   // "yedek" records
  std::map<std::string, std::string> folders;
  std::map<std::string, nlohmann::json> extras;
  std::vector<nlohmann::json> values;
  TransferState hal = TransferState::Calisiyor;
  std::optional<std::string> kopan;
  std::optional<std::string> engel;
  std::uint64_t biten = 0;
  bool onay_bekliyor = false;
  bool resume_started = false;

  bool is_live() const {
    return !onay_bekliyor &&
           (hal == TransferState::Calisiyor || hal == TransferState::Duraklatildi);
  }
  bool is_half_done() const { return onay_bekliyor || hal == TransferState::Bekliyor; }
};

struct TransferRegistry {
  std::filesystem::path journal_folder;
  std::vector<TransferJob> jobs;
  std::vector<std::filesystem::path> sweep_folders;
  std::uint64_t counter = 0;

  TransferJob* find(std::string_view id);
  TransferJob* live_job();
};

Guarded<TransferRegistry>& transfer_registry();
// A transfer job runs or is paused; false when the registry's lock is poisoned.
bool any_live_transfer_job();

TransferJob new_transfer_job(std::string id, std::string komut, nlohmann::json args,
                             std::string hedef, std::int64_t baslangic);

// "<start seconds>-<pid>-<counter>", raising the counter first.
std::string next_job_id(TransferRegistry& registry, std::int64_t start_seconds);

// Caller holds the registry lock. Appends an "ek" line only when the value changes.
void journal_set_extra(TransferRegistry& registry, std::string_view job_id,
                       const std::string& anahtar, const nlohmann::json& deger);
void journal_store_value(std::string_view job_id, const nlohmann::json& deger);
std::optional<nlohmann::json> journal_get_extra(std::string_view job_id,
                                                const std::string& anahtar);
std::vector<nlohmann::json> job_journal_values(std::string_view job_id);
// Applies to the first live job.
void journal_set_progress(std::uint64_t total);
// Start time of the first live job.
std::optional<std::int64_t> active_transfer_job();

// Reads every journal of the data folder into a fresh registry and installs it.
void replay_transfer_journals(const std::filesystem::path& data_folder);
// The replay without installing, for tests and the swap of catalogues.
TransferRegistry read_transfer_journals(const std::filesystem::path& data_folder);

struct TransferStatus {
  std::string id, komut, hedef;
  std::optional<std::string> kopan;
  std::uint64_t biten = 0;
  std::optional<std::uint64_t> toplam;
  bool onay_bekliyor = false;
  std::optional<std::string> engel;
  bool duraklatilmisti = false;
  std::vector<std::string> eksik, farkli;
  bool sirada = false;
  std::optional<std::string> kaynak;
  bool eksik_hedef = false;
  // A missing volume is still mounted but does not answer (a hung reader).
  bool yanit_vermiyor = false;
};
nlohmann::ordered_json serialize_transfer_status(const TransferStatus& status);

// What the volume checks tell about one job's volumes.
struct VolumeFindings {
  std::vector<std::string> eksik, farkli;
  bool eksik_hedef = false;
  bool yanit_vermiyor = false;
};
// One row per half-done job, newest first.
std::vector<TransferStatus> half_done_status_rows(
    const std::vector<TransferJob>& jobs,
    const std::function<VolumeFindings(const TransferJob&)>& check_volumes);

}  // namespace corvak::transfer
