#pragma once
// The published update as the feed names it and the settings keep it: read
// strictly (every field, no key twice, exact types) and written compactly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::app_services {

struct MacPaketi {
  std::string url;
  std::uint64_t size = 0;
  std::string sha256;
  std::string signature;
  bool operator==(const MacPaketi&) const = default;
};

struct GuncellemeBilgisi {
  std::string version;
  std::string date;
  std::string url;
  std::string notes;
  std::optional<MacPaketi> mac;  // absent or null: no package
  bool operator==(const GuncellemeBilgisi&) const = default;
};

// One JSON object (fields by exact key, others skipped) or array (by
// position: 4 or 5 elements, the package exactly 4), nothing after it.
std::optional<GuncellemeBilgisi> read_update_record(std::string_view text);
// {"version","date","url","notes"[,"mac":{"url","size","sha256","signature"}]}
std::string write_update_record(const GuncellemeBilgisi& record);

}  // namespace corvak::app_services
