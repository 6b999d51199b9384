#pragma once
// The open package's record, kept in memory and in `paket.json`, and the
// durable file replacement every companion file is written with.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "eslik/src/katalog.h"
#include "eslik/src/yardimci.h"
#include "runtime/guarded.h"

namespace corvak::eslik {

struct Gecersiz {
  std::int64_t klip = 0;
  std::string sebep;
  bool operator==(const Gecersiz&) const = default;
};

struct Makbuz {
  std::uint32_t uygulanan = 0;
  std::uint32_t ayni = 0;
  std::vector<Gecersiz> gecersizler;
  std::vector<std::pair<std::int64_t, std::int64_t>> klasor_eslesme;
  std::vector<std::int64_t> mac_tuttu;
  bool operator==(const Makbuz&) const = default;
};

struct Alinan {
  std::string karma;
  Makbuz makbuz;
  bool operator==(const Alinan&) const = default;
};

struct PaketKaydi {
  std::string id;
  std::string telefon;
  std::int64_t acilis = 0;
  Kalite kalite = Kalite::Kucuk;
  Kapsam kapsam = Kapsam::Tumu;
  std::vector<std::int64_t> klipler;
  std::optional<Alinan> alinan;
  bool operator==(const PaketKaydi&) const = default;
};

struct DiskteDurum {
  std::uint32_t surum = 3;
  std::optional<PaketKaydi> acik;
};

inline constexpr std::uint32_t kPaketSurumu = 3;

nlohmann::ordered_json makbuz_json(const Makbuz& m);
nlohmann::ordered_json paket_kaydi_json(const PaketKaydi& p);
std::expected<Makbuz, std::string> read_makbuz(const nlohmann::json& v);
std::expected<PaketKaydi, std::string> read_paket_kaydi(const nlohmann::json& v);
// The whole text of `paket.json`: one value, white space around it only.
std::expected<DiskteDurum, std::string> read_diskte_durum(std::string_view text);
// Two-space indented, keys in record order, no line end after the last brace.
std::string diskte_durum_text(const DiskteDurum& d);

// SHA-256 texts of the files the catalogue answer has measured, keyed by
// (path, size, modification time in ns), behind a lock of their own.
struct FileFactsKey {
  std::filesystem::path path;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  auto operator<=>(const FileFactsKey&) const = default;
};
using FileFactsCache = Guarded<std::map<FileFactsKey, std::string>>;

// The companion folder, the open package, its catalogue once loaded and the
// file-facts cache.
struct PackageStore {
  std::filesystem::path folder;
  std::optional<PaketKaydi> acik;
  std::optional<Katalog> katalog;
  std::shared_ptr<FileFactsCache> facts = std::make_shared<FileFactsCache>();
};

// The open package of this id when the phone owns it. Caller holds the state lock.
std::expected<const PaketKaydi*, ApiError> find_open_package(const PackageStore& store,
                                                             std::string_view phone_id,
                                                             std::string_view package_id);
// Writes `paket.json` from the store. Caller holds the state lock.
std::expected<void, ApiError> save_package_state(const PackageStore& store);

// A temporary file beside the target, flushed, then renamed over it; a
// failed call removes its temporary file. The error is the system's text.
std::expected<void, std::string> replace_companion_file(const std::filesystem::path& target,
                                                        std::string_view bytes);

}  // namespace corvak::eslik
