#pragma once
// What the companion link's worker threads share: the context created at
// each start, and the state behind its one lock.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "eslik/src/arayuz.h"
#include "eslik/src/paket.h"
#include "runtime/guarded.h"

namespace corvak::eslik {

using Clock = std::function<std::uint64_t()>;
using LogSink = std::shared_ptr<std::function<void(const std::string&)>>;

struct PairingAttempt {
  std::string phone_id;
  std::string name;
  Key32 mac_public{};
  Key32 phone_public{};
  Key32 shared_secret{};
  std::uint32_t code = 0;
  std::uint8_t round = 0;
  bool commitment_pending = false;
  Key32 phone_commitment{};
  std::array<std::uint8_t, 16> mac_nonce{};

  PairingAttempt() = default;
  PairingAttempt(const PairingAttempt&) = default;
  PairingAttempt& operator=(const PairingAttempt&) = default;
  ~PairingAttempt() {
    wipe(shared_secret);
    wipe(mac_nonce);
  }
};

// Present while the Mac holds pairing open.
struct PairingWindow {
  std::optional<PairingAttempt> attempt;
  std::uint64_t expiry = 0;
  std::uint32_t code = 0;
  std::uint8_t attempts_left = 0;
};

struct SendWindow {
  Kapsam kapsam = Kapsam::Tumu;
  std::optional<std::string> klasor_adi;
  std::uint32_t klip = 0;
  std::uint64_t bayt = 0;
};
nlohmann::ordered_json send_window_json(const SendWindow& w);

// Recently accepted one-time values: "phone id:tek" → the Mac's time then.
// Hashed with a seed drawn per process, so nobody can aim at one bucket.
struct SeededHash {
  std::uint64_t seed;
  std::size_t operator()(const std::string& key) const;
};
using NonceCache = std::unordered_map<std::string, std::int64_t, SeededHash>;
NonceCache make_nonce_cache();

// The scope chosen on the Mac, which a package request reads.
struct MacScope {
  Kapsam kapsam = Kapsam::Bekleyenler;
  std::optional<std::int64_t> klasor;
};

struct CompanionState {
  PackageStore store;
  std::optional<MacScope> mac_scope;
  std::optional<PairingWindow> pairing;
  std::optional<SendWindow> send;
  NonceCache nonces = make_nonce_cache();
  bool send_open = false;
};

struct CompanionContext {
  std::string mac_id;
  std::shared_ptr<CompanionHost> host;
  std::shared_ptr<PhoneRegistry> registry;
  Clock clock;
  Guarded<CompanionState> state;
  std::mutex build_lock;  // taken before the state lock, never while holding it
  LogSink log_sink;

  void log(const std::string& line) const {
    if (log_sink && *log_sink) (*log_sink)(line);
  }
};

using StateGuard = Guarded<CompanionState>::Guard;
// The one way to the state; a poisoned lock stays unusable for the service's life.
std::expected<StateGuard, ApiError> lock_companion_state(CompanionContext& context);

// The open window when now is not past its expiry; an expired one is closed.
std::expected<PairingWindow*, ApiError> check_pairing_window(std::optional<PairingWindow>& window,
                                                             std::uint64_t now);

// Request headers in arrival order.
using Headers = std::vector<std::pair<std::string, std::string>>;
// The first header of that name, ASCII case ignored.
const std::string* find_header(const Headers& headers, std::string_view name);

// Six digits with leading zeros.
std::string code_text(std::uint32_t code);

}  // namespace corvak::eslik
