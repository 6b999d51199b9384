#pragma once
// The phone's receipt of a package: reading and checking it, its digest,
// and taking it once into the catalogue through the host.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eslik/src/katalog.h"
#include "eslik/src/yardimci.h"

namespace corvak::eslik {

struct YeniKlasor {
  std::int64_t gecici = 0;
  std::string ad;
  std::optional<std::uint8_t> tus;
  bool operator==(const YeniKlasor&) const = default;
};

struct KlipSonucu {
  std::int64_t id = 0;
  KlipDurumu durum;
  bool operator==(const KlipSonucu&) const = default;
};

struct Sonuc {
  std::vector<YeniKlasor> yeni_klasorler;
  std::vector<KlipSonucu> klipler;
  bool operator==(const Sonuc&) const = default;
};

inline constexpr std::size_t kMaxReceiptClips = 100000;
inline constexpr std::size_t kMaxReceiptFolders = 200;

// 400 bicim "JSON okunamadı: {}" for a body that is not a receipt.
std::expected<Sonuc, ApiError> read_receipt_body(std::string_view body);
// The limits and checks that come before anything is applied.
std::expected<void, ApiError> check_receipt(const Sonuc& sonuc);
// Compact, every key in writer order, defaults written out: spacing, key
// order and unknown keys of the body do not change it.
std::string canonical_receipt_text(const Sonuc& sonuc);
// SHA-256 of the canonical text, lower-case hexadecimal.
std::string karma(const Sonuc& sonuc);

}  // namespace corvak::eslik
