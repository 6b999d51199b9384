#pragma once
// The ring of native players: three slots, one for the clip on screen and two
// for its neighbours, so that stepping to a neighbour shows a picture at
// once. The state exists only on the main thread (see katman.h), from the
// first open to the close; every operation here runs there.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "yerel_oynatici/katman.h"
#include "yerel_oynatici/yerel_lut.h"

namespace corvak::yerel_oynatici {

enum class GecisTuru { Yok, YalnizGelen, GelenVeGiden };

struct Gecis {
  GecisTuru kind = GecisTuru::Yok;
  std::uint64_t outgoing_serial = 0;
  std::optional<Clock::time_point> start;
  std::uint64_t incoming_serial = 0;
  std::int32_t direction = 0;
};

struct Oynatici {
  std::uint64_t serial = 0;
  std::uint64_t acilis = 0;
  std::function<void()> stop_time_reports;
  std::unique_ptr<OynaticiKatmani> player;
  bool ready_reported = false;
  bool error_reported = false;
  bool loop = false;
  // When the loop last started the clip again.
  Clock::time_point looped_at{};
};

struct Yuva {
  std::string path;
  std::unique_ptr<Oynatici> oynatici;  // empty slot: none
  bool empty() const { return oynatici == nullptr; }
};

struct Halka {
  Gecis transition;
  std::array<Yuva, 3> slots;
  std::size_t selected = 0;
  std::unique_ptr<Yuzey> host_view;
};

struct YerelAnlik {
  std::uint64_t acilis = 0;
  double an = 0;
  double sure = 0;
  bool oynuyor = false;
  bool hazir = false;
  bool goruntu_hazir = false;
  std::optional<std::int64_t> dusen_kare;
};
nlohmann::ordered_json to_json(const YerelAnlik& anlik);

// One action of the player command, checked already.
struct OynaticiEylemi {
  enum class Tur { Oynat, Duraklat, Ara, Hiz, Kare, Ses, Doldur, Hdr, Dongu } tur;
  double deger = 0;
};
// The action for `tur` and `deger`, or the refusal text.
std::expected<OynaticiEylemi, std::string> read_player_action(const std::string& tur,
                                                              std::optional<double> deger);

inline constexpr std::string_view kBadFrame = "yerel oynatıcı: geçersiz çerçeve";
inline constexpr std::string_view kBadDirection = "yerel oynatıcı: geçersiz geçiş yönü";
inline constexpr std::string_view kNotMainThread = "yerel oynatıcı: ana iş parçacığı değil";
inline constexpr std::string_view kNoSuperview = "yerel oynatıcı: web görünümünün üst görünümü yok";

bool valid_frame(const Cerceve& frame);

std::expected<void, std::string> open_clip(const std::string& path, const Cerceve& page_frame,
                                           std::uint64_t acilis,
                                           std::optional<std::int32_t> direction);
std::expected<void, std::string> prepare_neighbours(const std::vector<std::string>& paths);
void close_native_player();
YerelAnlik take_snapshot();
void check_player_status(std::uint64_t serial);
std::expected<void, std::string> place_surface(const Cerceve& page_frame, bool visible,
                                               const std::optional<std::string>& surface);
void run_transition_step();
void run_player_action(const OynaticiEylemi& action);
std::expected<void, std::string> apply_native_lut(const std::optional<HazirLut>& lut);

// Tests: the ring as it is now (nullptr without one), and the fill flag.
const Halka* current_ring();
bool fill_flag();

}  // namespace corvak::yerel_oynatici
