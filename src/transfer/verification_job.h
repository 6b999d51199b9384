#pragma once
// The work of one "offload-dogrulama" thread: the commit of a copied file
// while the next file is already being copied, and the progress event of a
// transfer's root.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "transfer/verified_copy.h"

namespace corvak::transfer {

// The root a run is copying, as the progress event shows it.
struct TransferRootContext {
  std::string kaynak;
  std::uint64_t total = 0;  // files in the root
  std::uint64_t sira = 0;   // index of the root
  std::uint64_t adet = 0;   // number of roots
  std::uint64_t kaynak_bayt_toplam = 0;
};

// The run's counters, read at the moment of each report.
struct TransferRunCounters {
  std::atomic<std::uint64_t> done{0};
  std::atomic<std::uint64_t> failed{0};
  std::atomic<std::uint64_t> source_bytes_before{0};  // of the root's earlier files
};

struct CurrentFile {
  std::string name;
  std::optional<std::string> stage;
  std::uint64_t bytes_done = 0;
  std::uint64_t size = 0;
  std::uint64_t source_bytes_read = 0;
};

// The "iceaktar-ilerleme" payload, members in the page's order.
nlohmann::ordered_json transfer_progress_payload(const TransferRootContext& root,
                                                 std::uint64_t done, std::uint64_t failed,
                                                 std::uint64_t source_bytes_before,
                                                 const std::optional<CurrentFile>& current);
void emit_transfer_progress(const TransferRootContext& root, std::uint64_t done,
                            std::uint64_t failed, std::uint64_t source_bytes_before,
                            const std::optional<CurrentFile>& current);

struct VerificationJob {
  std::optional<std::uint64_t> size;  // stage reports only when known
  PendingCopy copy;
  std::shared_ptr<const TransferRootContext> root;
  std::shared_ptr<TransferRunCounters> counters;
  std::string display_name;
  std::string final_text;
  std::shared_ptr<std::atomic<bool>> copy_in_progress;  // the next copy owns the display
  std::shared_ptr<std::atomic<bool>> cancel;
  // The user's stop, seen at once: the proof's source read must be given up
  // at the same moment as the copier's when the card hangs.
  std::function<bool()> stop_requested;
  std::function<void(std::string)> send_final_path;  // to the cataloguing step, when present
  bool is_video = false;
};

CopyResult run_verification_job(VerificationJob job);

}  // namespace corvak::transfer
