#pragma once
// The job bodies behind the three transfer commands and the pieces they share:
// how roots are described in job rows and journals, the router that sends
// every root to its engine, and the import step that catalogues roots in place.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/app_forward.h"
#include "scan/folder_scan.h"
#include "scan/streaming_catalogue.h"
#include "transfer/offload.h"
#include "transfer/run.h"
#include "transfer/source_files.h"
#include "transfer/transfer_jobs.h"

namespace corvak::transfer {

// [{path, only}] in root order: what the journal keeps under "kokler".
nlohmann::json roots_to_json(const std::vector<AktarimKoku>& roots);
// The distinct volumes of the roots, in order of first appearance.
std::vector<std::string> root_volume_paths(const std::vector<AktarimKoku>& roots);
// "", "A001" or "A001 +2".
std::string roots_label(const std::vector<AktarimKoku>& roots);
// The last component, or the whole path when it has none ("/").
std::string path_display_name(const std::string& path);
bool is_phone_root(const std::string& path);

// {"hal":"sirada","onceki":kind-or-null} or {"hal":"basladi"}.
nlohmann::ordered_json import_queue_notice(bool started,
                                           std::optional<makine::JobKind> running = std::nullopt);

// Records the target's volume on the run's job (none for the boot volume).
void journal_target_volume(const TransferRun& run, const std::string& target);

// A mixed job's record: the phone part's with the other part's rows added
// and counts summed; a weak target in either part makes the whole job weak.
void merge_offload_parts(OffloadResult& phone, const OffloadResult& rest);

// Phone roots go to the phone offload, the others to the offload engine. Holds the machine awake
// and the window's progress indicator up while it works.
std::expected<OffloadResult, std::string> route_offload(
    const app::App* app, app::AppState& state, const std::vector<AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> sender,
    const KaynakOnayi& approval);

// The batch kept under "parti" on the run's job while its row still exists.
std::optional<std::int64_t> reuse_import_batch(app::AppState& state, const TransferRun& run);

// Scans every root in place, then runs the maintenance pass.
std::expected<scan::ImportReport, std::string> import_roots(const app::App* app,
                                                            app::AppState& state,
                                                            const std::vector<AktarimKoku>& roots,
                                                            std::optional<std::int64_t> batch);

// The maintenance after clips that only the stream catalogued.
std::expected<scan::ImportReport, std::string> finish_streamed_import(const app::App* app,
                                                                      app::AppState& state,
                                                                      std::uint64_t streamed);

OffloadImportResult combine_offload_import_result(
    OffloadResult offload, std::expected<scan::ImportReport, std::string> import);

// One interrupted attempt's share, journalled so the last attempt can report totals.
struct TurKatkisi {
  std::uint64_t kopyalandi = 0;
  std::uint64_t yeni = 0;
};
nlohmann::ordered_json tur_katkisi_json(const TurKatkisi& share);
std::optional<TurKatkisi> read_tur_katkisi(const nlohmann::json& value);

// Corrects the result with the earlier attempts (ending now) or journals this
// attempt (kopan: the job stays half-done), then finishes the job.
void finish_offload_import_job(TransferRun& run, OffloadImportResult& combined,
                               const std::optional<std::string>& kopan, std::uint64_t biten,
                               std::uint64_t earlier_copied, std::uint64_t earlier_new);

std::expected<scan::ImportReport, std::string> run_import_job(const app::App* app,
                                                              std::vector<AktarimKoku> roots,
                                                              std::optional<std::uint64_t> adet,
                                                              ImportProgressSink baslangic);
std::expected<OffloadResult, std::string> run_offload_job(const app::App* app,
                                                          std::vector<AktarimKoku> roots,
                                                          std::string target,
                                                          std::optional<KaynakOnayi> approval);
std::expected<OffloadImportResult, std::string> run_offload_import_job(
    const app::App* app, std::vector<AktarimKoku> roots, std::string target,
    std::optional<KaynakOnayi> approval);

}  // namespace corvak::transfer
