#pragma once
// The open package's record, kept in memory and in `paket.json`, and the
// durable file replacement every companion file is written with.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "eslik/src/yardimci.h"

namespace corvak::eslik {

enum class Kalite : std::uint8_t { Kucuk = 0, Orta = 1 };
enum class Kapsam : std::uint8_t { Tumu = 0, Bekleyenler = 1, Klasor = 2 };

std::string_view kalite_text(Kalite k);
std::string_view kapsam_text(Kapsam k);
std::expected<Kalite, std::string> read_kalite(const nlohmann::json& v);
std::expected<Kapsam, std::string> read_kapsam(const nlohmann::json& v);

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

// The companion folder, the open package and what later parts cache beside it.
struct PackageStore {
  std::filesystem::path folder;
  std::optional<PaketKaydi> acik;
};

// The open package of this id when the phone owns it. Caller holds the state lock.
std::expected<const PaketKaydi*, ApiError> find_open_package(const PackageStore& store, std::string_view phone_id,
                                                             std::string_view package_id);
// Writes `paket.json` from the store. Caller holds the state lock.
std::expected<void, ApiError> save_package_state(const PackageStore& store);

// A temporary file beside the target, flushed, then renamed over it; a
// failed call removes its temporary file. The error is the system's text.
std::expected<void, std::string> replace_companion_file(const std::filesystem::path& target, std::string_view bytes);

}  // namespace corvak::eslik
