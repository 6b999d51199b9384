#pragma once
// The application side of corvak-telefon: starting (and restarting) the one
// helper process, the reader thread that turns its output into the
// process-wide phone state, and the hand-over of download events to the code
// that waits for them.
//
// Locks: `phone_state()` is never held together with the helper's own locks.
// Whoever needs the catalogue lock as well takes the catalogue lock first.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/channel.h"
#include "platform/manual_clock.h"
#include "runtime/guarded.h"

namespace corvak::iceaktar {

// One video on a device, as its catalogue lists it.
struct PhoneFile {
  std::string klasor;  // folder on the device that holds the file; may be empty
  std::string ad;      // file name on the device
  std::int64_t boyut = 0;
  std::int64_t tarih = 0;   // seconds since 1970, 0 when the device gave none
  double sure = 0;          // seconds
  bool boyut_kesin = true;  // false: the size may be the transfer protocol's 32-bit ceiling
  bool operator==(const PhoneFile&) const = default;
};

// One connected phone or camera.
struct PhoneDevice {
  std::string id;
  std::string ad;
  std::string tur;
  std::optional<std::vector<PhoneFile>> katalog;  // absent until the device lists its videos
  bool kilitli = false;
  bool apple = false;
};

struct PhoneState {
  std::map<std::string, PhoneDevice> devices;  // by id, byte order
  // "{id}/{klasor}/{ad}" -> the JPEG the helper wrote, absent when it had none.
  std::unordered_map<std::string, std::optional<std::string>> thumbnails;
};

// The connected phones; filled only while a helper's reader runs.
Guarded<PhoneState>& phone_state();
std::string thumbnail_key(std::string_view id, std::string_view klasor, std::string_view ad);

struct PhoneProgress {
  std::uint64_t is = 0;
  std::uint64_t bayt = 0;
};
struct PhoneReceived {
  std::uint64_t is = 0;
  std::string yol;
  std::int64_t boyut = -1;  // -1: the helper could not read the size
};
struct PhoneFailed {
  std::uint64_t is = 0;
  std::string mesaj;
};
using PhoneEvent = std::variant<PhoneProgress, PhoneReceived, PhoneFailed>;
using PhoneEventChannel = app::Channel<PhoneEvent>;

inline constexpr const char* kPhoneHelperNotRunning = "telefon yardımcısı çalışmıyor";
inline constexpr const char* kPhoneHelperClosed = "telefon yardımcısı kapandı";

// Makes sure a helper runs: a running one is left alone, a dead one is
// collected, and a new start is tried at most once every 30 s.
void start_phone_helper();
// At exit: closes the helper's input, which ends it.
void stop_phone_helper();

// One command as a compact JSON line on the helper's input; not queued.
std::expected<void, std::string> send_phone_command(const nlohmann::json& command);
// The next download event within the wait (0: only what is queued); nothing
// when the wait ran out.
std::expected<std::optional<PhoneEvent>, std::string> next_phone_event(
    std::chrono::milliseconds wait);

// The reader thread's body over the helper's output; closes `fd` at its end.
void run_phone_event_loop(int fd, PhoneEventChannel::Sender events);

// One element of a catalogue line's file list; nothing when it is malformed
// or its names are unsafe to use as file names.
std::optional<PhoneFile> parse_phone_file_entry(const nlohmann::json& entry);

// The id the next download request uses; process-wide, from 1, never reused.
std::uint64_t next_phone_job_number();

namespace phone_helper_detail {
// Tests: the program started instead of the resolved corvak-telefon (empty
// restores the lookup), and the clock of the 30 s rule (null: the real one).
void set_program_for_tests(std::string program);
void set_clock_for_tests(std::shared_ptr<const MonotonicClock> clock);
// Forgets the last start attempt, so a test starts afresh.
void forget_last_start_for_tests();
// Waits (up to the limit) for the running helper to end after stop; tests only.
bool wait_helper_ended_for_tests(std::chrono::milliseconds limit);
}  // namespace phone_helper_detail

}  // namespace corvak::iceaktar
