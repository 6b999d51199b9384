/*
 * Forwards pause, exit, progress, verified-copy and hash requests to the callbacks last stored by
 * set_transfer_side. Each request copies the whole set under the mutex and calls into that copy
 * after the lock is released, so a slow copy does not block other callers and a callback may
 * itself install a new side.
 */
#include "mhl/transfer_side.h"

#include <mutex>
#include <utility>

namespace corvak::mhl {
namespace {

std::mutex g_side_mutex;
TransferSide g_side;

TransferSide side() {
  std::lock_guard lock(g_side_mutex);
  return g_side;
}

}  // namespace

void set_transfer_side(TransferSide s) {
  std::lock_guard lock(g_side_mutex);
  g_side = std::move(s);
}

bool transfer_paused() {
  const auto s = side();
  // Calling an empty std::function throws, so an unset callback is tested first and counts as not
  // paused.
  return s.paused && s.paused();
}

bool app_closing() {
  const auto s = side();
  return s.app_closing && s.app_closing();
}

void report_copy_stage(const std::string& name, CopyStage stage, std::uint64_t done,
                       std::uint64_t total) {
  if (const auto s = side(); s.report_stage) s.report_stage(name, stage, done, total);
}

VerifiedCopyResult copy_verified(const std::filesystem::path& source,
                                 const std::filesystem::path& final,
                                 const std::function<void(std::uint64_t bytes)>& progress,
                                 const std::function<void(int stage, std::uint64_t bytes)>& report,
                                 const std::function<bool()>& cancel) {
  const auto s = side();
  if (!s.copy_verified) return std::unexpected("doğrulamalı kopya bağlı değil");
  return s.copy_verified(source, final, progress, report, cancel);
}

std::optional<std::uint64_t> hash_file_afresh(const std::filesystem::path& path) {
  const auto s = side();
  // Callers cannot tell a missing hasher from one that returned nothing.
  if (!s.hash_file) return std::nullopt;
  return s.hash_file(path);
}

}  // namespace corvak::mhl
