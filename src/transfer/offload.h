#pragma once
// The offload engine: copies the files of one or more source roots into one
// target folder, one dated sub-folder per root, every file proven identical
// to its source before it takes its final name, and an ASC MHL generation
// in every sub-folder it filled. Sources are only ever read.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "scan/streaming_catalogue.h"
#include "transfer/offload_walk.h"
#include "transfer/source_files.h"

namespace corvak::app {
class App;
}

namespace corvak::transfer {

// A clip the phone offload offers for freeing space on the phone.
struct ReclaimableClip {
  std::string yol;
  std::string ad;
  std::int64_t tarih = 0;
  std::optional<std::int64_t> sure_ms;
  std::int64_t boyut = 0;
  std::optional<std::string> kopya;
};

struct OffloadResult {
  std::vector<DetailRow> basarisiz;
  std::vector<std::string> hedefler;
  std::vector<DetailRow> eksik;
  std::vector<ReclaimableClip> yer_acilabilir;
  // Files the phone offload placed, for the import that follows; never on the wire.
  std::vector<std::string> yerlesenler;
  std::optional<std::string> kopan_birim;
  // The lost volume is still there but stopped answering (a hung reader).
  bool yanit_vermiyor = false;
  // The lost volume is the target (a disk or a share), not a card.
  bool kopan_hedef = false;
  std::optional<std::string> dolan_hedef;
  std::uint64_t kopyalandi = 0;
  std::uint64_t video = 0;
  std::uint64_t atlandi = 0;
  bool durduruldu = false;
  bool zayif_kalicilik = false;
};

// The commands' answer: kopyalandi, video, atlandi, basarisiz, durduruldu,
// hedefler, eksik, kopan_birim, yanit_vermiyor (true, only when the lost
// volume stopped answering), kopan_hedef (true, only when the lost volume is
// the target), dolan_hedef, yer_acilabilir (only when not empty),
// zayif_kalicilik.
nlohmann::ordered_json offload_result_json(const OffloadResult& result);
nlohmann::ordered_json reclaimable_clip_json(const ReclaimableClip& clip);

// What the running job body lets the engine see of its job: whether the user
// asked it to stop, and whether the transfer channel is paused now.
struct TransferControl {
  std::function<bool()> stop_requested;
  std::function<bool()> paused;
};

// The control of the application's running transfer: the transfer stop flag
// and the pause bits of the "aktarma" channel.
TransferControl application_transfer_control();

// For tests: an offload waits at `gate` (runtime/test_gate.h) just before
// its walk of the cards, on the thread that walks them. Empty: no hold.
void set_offload_start_gate_for_tests(std::filesystem::path gate);

// An error text only before any file was copied; every later failure is a
// row, a stop outcome or a log line of the result.
std::expected<OffloadResult, std::string> run_offload(
    const app::App* app, const TransferControl& control, const std::vector<AktarimKoku>& roots,
    const std::string& target, std::optional<scan::PathChannel::Sender> sender,
    const KaynakOnayi& approval);

// Year-month-day of the running job's first start (else of now), local time.
std::string dated_folder_label();
// The target's file-system type as the 4 GiB check reads it (the FAT family
// named "msdos"), through the tests' override when one is set.
std::optional<std::string> offload_target_file_system_type(const std::filesystem::path& target);
// The name itself when nothing of that name is in the folder, else "name (n)".
std::string free_folder_name(const std::filesystem::path& folder, const std::string& name);
// A short location for log lines: "A001/DCIM" for a card folder
// "/media/<user>/A001/DCIM", else the last two components.
std::string location_label(const std::string& path);

namespace offload_detail {
// Tests answer the target's file-system type here (a FAT target needs a
// kernel that mounts one); an empty function restores the real answer.
void set_file_system_type_for_tests(
    std::function<std::optional<std::string>(const std::filesystem::path&)> type);
}  // namespace offload_detail

}  // namespace corvak::transfer
