#pragma once
// What the catalogue does not show: the files of the scanned source folders
// that are not catalogued, by kind, and the catalogued clips that could not
// be fully handled, by reason.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "db/sqlite.h"
#include "runtime/guarded.h"

namespace corvak::katalog {

inline constexpr std::uint64_t kMostRemainingFiles = 20000;
inline constexpr std::size_t kRemainingSamples = 6;
inline constexpr std::size_t kCapabilitySamples = 5;

struct RemainingGroup {
  std::string tur;
  std::uint64_t adet = 0;
  std::uint64_t bayt = 0;
  std::vector<std::string> ornekler;
  bool operator==(const RemainingGroup&) const = default;
};

struct RemainingFiles {
  std::uint64_t toplam = 0;
  std::uint64_t bayt = 0;
  std::vector<RemainingGroup> kumeler;  // in kind order, empty kinds absent
  bool okunamadi = false;               // a folder could not be listed, or the cap was met
};

// The kind word of a file name by its extension ("kamera_onizlemesi",
// "metadata", "video", "fotograf", "ham_fotograf", "bilinmeyen").
std::string_view remaining_kind(const std::string& file_name);

// The lock is held for the reads only; the walk runs without it. Links to
// folders are followed, each folder (by device and inode) walked once.
std::expected<RemainingFiles, std::string> remaining_files(Guarded<db::Connection>& catalogue);

struct CapabilityRow {
  std::string neden;
  std::int64_t adet = 0;
  bool kalici = true;  // false only where installing a tool cures it
  std::vector<std::string> ornekler;
  bool operator==(const CapabilityRow&) const = default;
};

// Largest group first. The caller holds the lock.
db::SqlResult<std::vector<CapabilityRow>> capability_report(db::Connection& db);

}  // namespace corvak::katalog
