#pragma once
// Which source folders an offload copied and where to: one line per root that
// gained verified copies, kept after the job and its journal are gone, so the
// import view can tell a card already taken from a new one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::transfer {

inline constexpr std::string_view kTakenCardsFile = "alinan-kartlar.jsonl";

struct TakenRoot {
  std::string kaynak;  // the source root as the offload walked it
  std::string hedef;   // the sub-folder its copies went to (it holds their hash list)
  std::int64_t zaman = 0;
};

// Appends one line to the data folder's record; failures are logged only.
void record_taken_root(const std::filesystem::path& data_folder, const TakenRoot& root);
// Every line that reads, oldest first; none when there is no record.
std::vector<TakenRoot> read_taken_roots(const std::filesystem::path& data_folder);

}  // namespace corvak::transfer
