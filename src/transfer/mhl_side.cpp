/*
 * Fills an mhl::TransferSide with callbacks that forward to the transfer engine. They capture
 * nothing, so pause and closing are asked for afresh at each call, and the returned object depends
 * on no local of this function.
 */
#include "transfer/mhl_side.h"

#include "transfer/environment.h"
#include "transfer/verified_copy.h"

namespace corvak::transfer {

mhl::TransferSide mhl_transfer_side() {
  mhl::TransferSide side;
  side.paused = [] { return is_aktarma_paused(); };
  side.app_closing = [] { return is_app_closing(); };
  side.report_stage = [](const std::string& name, mhl::CopyStage stage, std::uint64_t done,
                         std::uint64_t total) {
    // Any stage other than Copy and Disk is reported as kStageVerify, so a new CopyStage value
    // needs its own arm here.
    const std::string_view word = stage == mhl::CopyStage::Copy   ? kStageCopy
                                  : stage == mhl::CopyStage::Disk ? kStageDisk
                                                                  : kStageVerify;
    report_transfer_stage(name, word, done, total);
  };
  side.copy_verified = [](const fs::path& source, const fs::path& final,
                          const std::function<void(std::uint64_t)>& progress,
                          const std::function<void(int, std::uint64_t)>& report,
                          const std::function<bool()>& cancel) {
    return copy_file_verified(source, final, progress, report, cancel);
  };
  side.hash_file = [](const fs::path& path) { return hash_file_reporting(path, true); };
  return side;
}

}  // namespace corvak::transfer
