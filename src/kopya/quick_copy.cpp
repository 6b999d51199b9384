#include "kopya/quick_copy.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "runtime/error_text.h"
#include "runtime/text.h"
#include "transfer/verified_copy.h"

namespace corvak::kopya {
namespace fs = std::filesystem;

QuickCopyState& quick_copy_state() {
  static QuickCopyState state;
  return state;
}

nlohmann::ordered_json quick_copy_measure(const std::vector<std::string>& kaynaklar) {
  const auto [items, renumbered] = transfer::collect_source_files(kaynaklar, "/nonexistent-corvak");
  std::uint64_t bytes = 0;
  for (const auto& item : items) bytes += item.size;
  nlohmann::ordered_json j;
  j["dosya"] = items.size();
  j["bayt"] = bytes;
  return j;
}

namespace {

std::expected<nlohmann::ordered_json, std::string> run_quick_copy(
    const std::vector<std::string>& kaynaklar, const std::string& hedef,
    const transfer::KaynakOnayi& approval) {
  QuickCopyState& st = quick_copy_state();
  auto [items, renumbered] = transfer::collect_source_files(kaynaklar, hedef);
  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.source.string());
  auto kept_paths = transfer::find_cloud_only_sources(paths, approval);
  if (!kept_paths) return std::unexpected(kept_paths.error());
  const std::set<std::string> kept_set(kept_paths->begin(), kept_paths->end());
  std::vector<transfer::CopyItem> kept;
  std::uint64_t planned = 0;
  for (auto& item : items) {
    if (!kept_set.contains(item.source.string())) continue;
    planned += item.size;
    kept.push_back(std::move(item));
  }
  st.dosya_toplam.store(kept.size());
  st.bayt_toplam.store(planned);

  std::uint64_t copied = 0, copied_bytes = 0;
  bool stopped = false;
  nlohmann::ordered_json failed = nlohmann::ordered_json::array();
  const auto never = [] { return false; };
  for (const auto& item : kept) {
    if (st.stop.load(std::memory_order_acquire)) {
      stopped = true;
      break;
    }
    std::error_code ec;
    fs::create_directories(item.target.parent_path(), ec);
    bool ok = !ec;
    if (ok) {
      // A file once begun always runs to its end; the stop is seen before the next.
      auto pending = transfer::copy_file_to_temp(
          item.source, item.target, [](std::uint64_t) {}, never);
      ok = pending.has_value();
      if (ok) {
        pending->committed = true;
        auto committed = transfer::commit_verified_copy(
            item.source, item.target, pending->temp, pending->karma, pending->reread_source,
            [](int, std::uint64_t) {}, never, never);
        ok = committed.has_value();
      }
    }
    if (ok) {
      ++copied;
      copied_bytes += item.size;
    } else {
      failed.push_back(utf8_lossy(item.source.filename().native()));
    }
    st.dosya.fetch_add(1);
    st.bayt.fetch_add(item.size);
  }
  nlohmann::ordered_json result;
  result["kopyalanan"] = copied;
  result["bayt"] = copied_bytes;
  result["yeniden_adlandirilan"] = renumbered;
  result["durduruldu"] = stopped;
  result["hatali"] = std::move(failed);
  result["hedef"] = hedef;
  return result;
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> quick_copy(
    const std::vector<std::string>& kaynaklar, const std::string& hedef,
    const transfer::KaynakOnayi& approval) {
  struct stat st {};
  if (::stat(hedef.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return std::unexpected(error_key_message("error.backend.hedef_yok"));
  }
  QuickCopyState& state = quick_copy_state();
  if (state.running.exchange(true, std::memory_order_acq_rel)) {
    return std::unexpected(error_key_message("error.backend.kopya_suruyor"));
  }
  state.stop.store(false);
  state.dosya.store(0);
  state.bayt.store(0);
  state.dosya_toplam.store(0);
  state.bayt_toplam.store(0);
  struct Clear {
    ~Clear() { quick_copy_state().running.store(false, std::memory_order_release); }
  } clear;
  try {
    return run_quick_copy(kaynaklar, hedef, approval);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

nlohmann::ordered_json quick_copy_status() {
  const QuickCopyState& s = quick_copy_state();
  nlohmann::ordered_json j;
  j["calisiyor"] = s.running.load();
  j["dosya"] = s.dosya.load();
  j["dosya_toplam"] = s.dosya_toplam.load();
  j["bayt"] = s.bayt.load();
  j["bayt_toplam"] = s.bayt_toplam.load();
  return j;
}

bool quick_copy_stop() {
  QuickCopyState& s = quick_copy_state();
  s.stop.store(true, std::memory_order_release);
  return s.running.load();
}

}  // namespace corvak::kopya
