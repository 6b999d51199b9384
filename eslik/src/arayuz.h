#pragma once
// What the companion link shares with the application: its failure value,
// the paired phone's record and the two interfaces the bridge implements.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "eslik/src/katalog.h"
#include "eslik/src/paket.h"
#include "eslik/src/sonuc.h"
#include "eslik/src/yardimci.h"

namespace corvak::eslik {

// The pairing progress announced to the page.
struct PairingEvent {
  enum class Kind { AttemptStarted, NewCode, WindowClosed };
  Kind kind = Kind::WindowClosed;
  std::string ad;    // AttemptStarted
  std::string code;  // NewCode: six digits with leading zeros
  bool operator==(const PairingEvent&) const = default;
};

// A problem report from the phone, as sent.
struct GeriBildirim {
  std::string uygulama;
  std::string kimlik;
  std::int64_t zaman = 0;
  std::string metin;
  std::string cihaz;
  std::optional<std::string> paket;
  bool operator==(const GeriBildirim&) const = default;
};

// A package request after the Mac-side scope replaced `kapsam` and `klasor`;
// an empty `klipler` arrives as none.
struct PaketIstegi {
  Kalite kalite = Kalite::Kucuk;
  Kapsam kapsam = Kapsam::Tumu;
  std::optional<std::int64_t> klasor;
  std::optional<std::vector<std::int64_t>> klipler;
  bool operator==(const PaketIstegi&) const = default;
};

// What the application builds: the catalogue's members other than those the
// link fills itself (surum, paket, mac, mac_adi, acilis, kalite, veriler and
// the two ready counts, which it overwrites), and the names of the data
// files it wrote into `veri`.
struct PaketIcerigi {
  Katalog katalog;
  std::vector<std::string> veri_adlari;
};

// The application as the companion link sees it. Operations marked "under
// the state lock" are called while the link holds it, so they never take it.
class CompanionHost {
 public:
  virtual ~CompanionHost() = default;
  virtual std::string mac_display_name() = 0;
  // Runs under the build lock only, never under the state lock.
  virtual std::expected<PaketIcerigi, std::string> build_package(
      const PaketIstegi& request, const std::filesystem::path& veri) = 0;
  struct LocatedFile {
    std::filesystem::path path;
    std::optional<std::string> sha256;
  };
  enum class ClipFile { Kopya, Resim };
  virtual std::optional<LocatedFile> locate_clip_file(std::int64_t file_id, ClipFile which,
                                                      Kalite kalite) = 0;
  // One undo group; under the state lock.
  virtual std::expected<Makbuz, std::string> apply_phone_receipt(
      const std::vector<YeniKlasor>& yeni_klasorler, const std::vector<KlipSonucu>& klipler,
      std::int64_t acilis) = 0;
  virtual void queue_phone_copies(
      const std::vector<std::int64_t>& file_ids) = 0;  // under the state lock at start
  virtual void note_phone_activity() = 0;
  virtual void pairing_event(const PairingEvent& event) = 0;
  virtual void phone_paired(const std::string& ad) = 0;
  virtual void receipt_applied(const Makbuz& answer) = 0;
  virtual std::expected<void, std::string> problem_report(const std::string& phone_name,
                                                          const GeriBildirim& report) = 0;
};

// The paired phones and their keys, kept by the bridge behind its own lock.
class PhoneRegistry {
 public:
  virtual ~PhoneRegistry() = default;
  virtual std::expected<void, std::string> save_phone(const PairedPhone& phone) = 0;
  virtual std::optional<PairedPhone> find_phone(const std::string& id) = 0;
  virtual std::expected<void, std::string> forget_phone(const std::string& id) = 0;
  virtual std::vector<PairedPhone> list_phones() = 0;
};

}  // namespace corvak::eslik
