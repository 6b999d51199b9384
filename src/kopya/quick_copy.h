#pragma once
// The quick copy: chosen files and folders into a folder, each file through
// the verified copy, with no job, journal, hash list, catalogue row or log
// line. One at a time; stopped between files, or within the stop's grace
// when the file in progress makes no progress; never resumed.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transfer/source_files.h"

namespace corvak::kopya {

struct QuickCopyState {
  std::atomic<bool> running{false};
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> dosya{0}, bayt{0}, dosya_toplam{0}, bayt_toplam{0};
};
QuickCopyState& quick_copy_state();

// The files and bytes the sources hold; fails naming a volume that does not
// answer.
std::expected<nlohmann::ordered_json, std::string> quick_copy_measure(
    const std::vector<std::string>& kaynaklar);

// Fails at once with "error.backend.hedef_yok" or "error.backend.kopya_suruyor".
std::expected<nlohmann::ordered_json, std::string> quick_copy(
    const std::vector<std::string>& kaynaklar, const std::string& hedef,
    const transfer::KaynakOnayi& approval);

nlohmann::ordered_json quick_copy_status();
// Whether a quick copy was running.
bool quick_copy_stop();

}  // namespace corvak::kopya
