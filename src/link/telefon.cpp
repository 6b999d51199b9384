/*
 * Finds or requests the thumbnail of a file on a phone. The phone's catalogue supplies the size
 * and date that make up the cache name; if that file is not on disk, a command goes out and the
 * shared phone state is polled until an answer appears under the same key. The state is locked
 * only for short looks, never during the folder creation or the sleeps, so that the answer can be
 * stored meanwhile.
 */
#include "link/telefon.h"

#include <system_error>
#include <thread>

#include "iceaktar/phone_paths.h"
#include "karma/karma.h"
#include "runtime/files.h"
#include "runtime/try.h"

namespace corvak::link {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

// With the error code overload a failed check counts as absent instead of throwing.
bool file_exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

// The remembered answer of a key, when its file is still there.
std::optional<std::string> remembered(const iceaktar::PhoneState& state, const std::string& key) {
  const auto it = state.thumbnails.find(key);
  if (it == state.thumbnails.end() || !it->second || !file_exists(*it->second)) return std::nullopt;
  return it->second;
}

}  // namespace

// The NUL bytes keep neighbouring fields apart; without them "ab" + "c" and "a" + "bc" would hash
// alike.
std::string phone_thumbnail_name(std::string_view device_id, const iceaktar::PhoneFile& file) {
  Xxh64State hash;
  const char nul = '\0';
  xxh64_update(hash, device_id);
  xxh64_update(hash, &nul, 1);
  xxh64_update(hash, file.klasor);
  xxh64_update(hash, &nul, 1);
  xxh64_update(hash, file.ad);
  xxh64_update(hash, &nul, 1);
  xxh64_update(hash, std::to_string(file.boyut));
  xxh64_update(hash, &nul, 1);
  xxh64_update(hash, std::to_string(file.tarih));
  return hex16(xxh64_finish(hash)) + ".jpg";
}

std::expected<std::optional<std::string>, std::string> phone_thumbnail_for(
    std::string_view yol, const fs::path& thumbnail_folder, std::chrono::milliseconds answer_wait) {
  const auto path = iceaktar::parse_phone_path(yol);
  if (!path) return std::unexpected(std::string("bad path"));
  // The path names a device but no single file, so there is no picture and no error.
  if (!path->klasor || !path->ad) return std::optional<std::string>();
  const std::string key = iceaktar::thumbnail_key(path->device, *path->klasor, *path->ad);

  std::string cache_path;
  {
    auto state = iceaktar::phone_state().lock();
    if (!state) return std::unexpected(state.error());
    const auto device = (**state).devices.find(path->device);
    const iceaktar::PhoneFile* entry = nullptr;
    if (device != (**state).devices.end() && !device->second.kilitli && device->second.katalog) {
      for (const auto& file : *device->second.katalog) {
        if (file.klasor == *path->klasor && file.ad == *path->ad) {
          entry = &file;
          break;
        }
      }
    }
    // A phone that cannot be asked now answers what it answered before.
    if (!entry) return remembered(**state, key);
    cache_path = (thumbnail_folder / phone_thumbnail_name(path->device, *entry)).string();
    // The file may come from an earlier run, so it is also noted in the state, where `remembered`
    // finds it once the phone is locked or gone.
    if (file_exists(cache_path)) {
      (**state).thumbnails[key] = cache_path;
      return std::optional<std::string>(cache_path);
    }
  }
  std::error_code ec;
  fs::create_directories(thumbnail_folder, ec);
  if (ec) return std::unexpected(os_error_text(ec.value()));
  {
    // Only a fresh answer of the helper counts.
    auto state = iceaktar::phone_state().lock();
    if (!state) return std::unexpected(state.error());
    (**state).thumbnails.erase(key);
  }
  // Sent only after the old answer is erased. In the other order a quick reply could be erased
  // with it and the wait would run to its end.
  nlohmann::json command = nlohmann::json::object();
  command["komut"] = "kare";
  command["id"] = path->device;
  command["klasor"] = *path->klasor;
  command["ad"] = *path->ad;
  command["hedef"] = cache_path;
  CORVAK_TRY(iceaktar::send_phone_command(command));
  const auto sent_at = Clock::now();
  for (;;) {
    // Running out of time is no error. The test comes before the look, so a wait of zero returns
    // at once.
    if (Clock::now() - sent_at >= answer_wait) return std::optional<std::string>();
    {
      auto state = iceaktar::phone_state().lock();
      if (!state) return std::unexpected(state.error());
      const auto it = (**state).thumbnails.find(key);
      if (it != (**state).thumbnails.end()) {
        // An answer without a path, or with a file that is not there, ends the wait with no
        // picture.
        if (it->second && file_exists(*it->second)) return it->second;
        return std::optional<std::string>();
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
}

}  // namespace corvak::link
