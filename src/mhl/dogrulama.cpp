/*
 * Checks each file of a folder's recorded hash list against the disk and sorts it into one of five
 * states. run_mhl_verification takes the single job slot, then the queue's turn, reads the list,
 * and passes the files one by one to check_file, which looks at the file and hashes it in the
 * recorded formats. Disk work runs on watched calls, so a silent volume ends the job with an error
 * instead of hanging it. The stop flag, the busy flag and the host's callbacks are shared by the
 * whole process; mhl_file_gate is where the job notices a pause or a stop, both between files and
 * during reads.
 */
#include "mhl/dogrulama.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "mhl/hash_formats.h"
#include "mhl/mhl.h"
#include "mhl/transfer_side.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "platform/volumes.h"
#include "runtime/error_text.h"
#include "runtime/log.h"
#include "scan/content_fingerprint.h"
#include "scan/read_ahead.h"

namespace corvak::mhl {

namespace {

std::atomic<bool> g_job_busy{false};
std::atomic<bool> g_stop_requested{false};

std::mutex g_host_mutex;
MhlJobHost g_host;

// Hands out a copy, so the callbacks run without the mutex held and may take long or set a new
// host without a deadlock.
MhlJobHost host() {
  std::lock_guard lock(g_host_mutex);
  return g_host;
}

bool stop_asked() {
  if (g_stop_requested.load(std::memory_order_acquire)) return true;
  const auto h = host();
  return h.transfer_stop_requested && h.transfer_stop_requested();
}

// Indexed by FileState's numeric value, so the words and the enumerators must keep the same order.
constexpr std::string_view kStateWords[] = {"saglam", "degismis", "eksik", "okunamayan",
                                            "denetlenmeyen"};
enum class FileState { Saglam, Degismis, Eksik, Okunamayan, Denetlenmeyen };

// Changed when one known format differs; never intact while a format stayed
// unchecked.
FileState state_of(const KnownHashes& known, const std::vector<std::string>& computed) {
  // A mismatch outweighs an unknown format. A matching md5 beside an unknown format gives
  // Denetlenmeyen, but a differing md5 gives Degismis all the same.
  if (!all_known_match(known, computed)) return FileState::Degismis;
  return known.unknown ? FileState::Denetlenmeyen : FileState::Saglam;
}

nlohmann::ordered_json rows_json(const std::vector<MhlFileRow>& rows) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& row : rows) out.push_back({{"sira", row.sira}, {"yol", row.yol}});
  return out;
}

// A listed file's own status (a link counts as the link) and the size of
// what it names.
struct FileLook {
  int error = 0;  // of the lstat
  std::uint64_t size = 0;
};
FileLook look_at_file(const fs::path& path) {
  FileLook look;
  struct stat own {};
  if (::lstat(path.c_str(), &own) != 0) {
    look.error = errno;
    return look;
  }
  struct stat target {};
  // A link whose target is gone keeps error 0 and size 0, so it does not count as missing; the
  // read that follows decides its state. The size only serves the progress reports.
  if (::stat(path.c_str(), &target) == 0) look.size = static_cast<std::uint64_t>(target.st_size);
  return look;
}

// The recorded formats other than xxh64 alone, read on a watched call that
// is waited for while the volume answers. Left behind, the read reports no
// progress and stops at its next block.
std::expected<std::optional<std::vector<std::string>>, fs::path> hash_watched(
    const fs::path& path, const std::string& relative, const KnownHashes& known, std::uint64_t size,
    bool& stopped) {
  // Shared by pointer, and the other captures are copies, because the read may still be running on
  // its own thread after this function has returned.
  auto left = std::make_shared<std::atomic<bool>>(false);
  auto hashed = call_on_volume_while_it_answers(
      path,
      [path, relative, formats = known.formats, size, left] {
        return hash_file_in_formats(
            path, formats,
            [relative, size, left](std::uint64_t bytes) {
              if (!left->load()) report_copy_stage(relative, CopyStage::Verify, bytes, size);
            },
            [left] { return !left->load() && mhl_file_gate(); });
      },
      stop_asked);
  if (!hashed.answered()) {
    left->store(true);
    // Tells the caller which kind of empty result this is: a stop, or below, a read that ended
    // without digests while the volume still answered.
    stopped = hashed.end == VolumeEnd::stopped;
    if (stopped) return std::nullopt;
    return std::unexpected(hashed.volume);
  }
  if (!*hashed.value) return std::nullopt;
  return std::move(**hashed.value);
}

// One listed file's state; none once the job was stopped; the volume when it
// stopped answering.
std::expected<std::optional<FileState>, fs::path> check_file(const fs::path& path,
                                                             const std::string& relative,
                                                             const KnownHashes& known) {
  // A volume with a call of ours still stuck is not asked again: each file
  // would leave one more thread waiting on it.
  if (const fs::path volume = volume_of_call(path); volume_has_call_left(volume))
    return std::unexpected(volume);
  auto looked = call_on_volume(
      path, [path] { return look_at_file(path); }, stop_asked);
  // Asked before answered(), since a stopped call has no answer either and would otherwise be
  // blamed on the volume.
  if (looked.end == VolumeEnd::stopped) return std::nullopt;
  if (!looked.answered()) return std::unexpected(looked.volume);
  const FileLook& look = *looked.value;
  // ENOTDIR counts as missing too: a parent folder in the listed path is now a plain file. Another
  // error, such as EACCES, leaves it open whether the file is there, so the state is Okunamayan.
  if (look.error != 0)
    return look.error == ENOENT || look.error == ENOTDIR ? FileState::Eksik : FileState::Okunamayan;
  // Comes after the look at the disk, so a missing file is reported as Eksik even when none of its
  // hashes could be checked. Nothing is read, as there is nothing to compare with.
  if (known.formats.empty()) return FileState::Denetlenmeyen;
  report_copy_stage(relative, CopyStage::Verify, 0, look.size);
  if (!known.xxh64_only()) {
    bool stopped = false;
    auto digests = hash_watched(path, relative, known, look.size, stopped);
    if (!digests) return std::unexpected(digests.error());
    if (*digests) return state_of(known, **digests);
    // The gate also ends a read early, and that looks like a read failure here. Asking it again
    // keeps a stopped job from listing the file as Okunamayan.
    if (stopped || !mhl_file_gate()) return std::nullopt;
    return FileState::Okunamayan;
  }
  // Hashed on the reading thread, each small block while it is still in
  // that core's cache; this thread only watches the card, and a read that
  // stalls leaves the volume held as not answering.
  const std::uint64_t size = look.size;
  const auto digest = scan::content_fingerprint_ahead(
      path, scan::CacheUse::Uncached,
      [&](std::uint64_t bytes) { report_copy_stage(relative, CopyStage::Verify, bytes, size); },
      [] { return mhl_file_gate(); });
  // The list of formats is not empty at this point, so there is a first value to compare.
  if (digest)
    return hash_text_matches(*digest, known.values[0]) ? FileState::Saglam : FileState::Degismis;
  // A volume that fell silent ends the whole verification; the other read failures below concern
  // this one file.
  if (digest.error().kind == scan::FingerprintFailure::Kind::Unreadable &&
      digest.error().reason == scan::kNotAnswering)
    return std::unexpected(volume_of_call(path));
  if (!mhl_file_gate()) return std::nullopt;
  return FileState::Okunamayan;
}

}  // namespace

void set_mhl_job_host(MhlJobHost h) {
  std::lock_guard lock(g_host_mutex);
  g_host = std::move(h);
}

// Of several callers at the same moment only one can turn the flag from false to true; the others
// get nothing and do not wait.
std::optional<MhlJobSlot> MhlJobSlot::take() {
  bool expected = false;
  if (!g_job_busy.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
    return std::nullopt;
  // The temporary is moved into the optional, and the move clears its owns_, so its destructor
  // does not release the flag just taken.
  return MhlJobSlot();
}

MhlJobSlot::MhlJobSlot(MhlJobSlot&& other) noexcept : owns_(std::exchange(other.owns_, false)) {}

MhlJobSlot::~MhlJobSlot() {
  if (owns_) g_job_busy.store(false, std::memory_order_release);
}

std::expected<MhlTurn, std::string> MhlTurn::wait(const std::string& display_name) {
  const auto h = host();
  // Without a host there is no queue to wait for, and the job goes on with row 0.
  if (!h.wait_turn) return MhlTurn(0);
  auto row = h.wait_turn(display_name);
  if (!row) return std::unexpected(row.error());
  return MhlTurn(*row);
}

// The source loses its row, so a turn that was moved gives the row back once, from the last
// holder.
MhlTurn::MhlTurn(MhlTurn&& other) noexcept : row_(std::exchange(other.row_, std::nullopt)) {}

MhlTurn::~MhlTurn() {
  if (!row_) return;
  // The host is fetched anew for each call, so the callback used is the one set at that moment.
  if (const auto h = host(); h.end_turn) h.end_turn(*row_);
}

void MhlTurn::advance(std::uint64_t done, std::uint64_t total) const {
  if (const auto h = host(); row_ && h.advance_step) h.advance_step(*row_, done, total);
}

void emit_mhl_event(std::string_view event, const nlohmann::ordered_json& payload) {
  const auto h = host();
  if (!h.emit) return;
  try {
    h.emit(event, payload);
  } catch (...) {
    // A page that cannot be told is no reason to stop checking files.
  }
}

void request_mhl_stop() { g_stop_requested.store(true, std::memory_order_release); }
void clear_mhl_stop() { g_stop_requested.store(false, std::memory_order_release); }
bool mhl_stop_asked() { return stop_asked(); }

bool mhl_file_gate() {
  // Logged once on entry, not on each round of the waiting loop. A job that is already being
  // stopped does not log a pause.
  if (transfer_paused() && !stop_asked()) {
    write_log_line(kLogInfo, "aktarma duraklatıldı — dosyalar arasında bekliyor");
  }
  for (;;) {
    // The pause is read before the stop. If a stop is requested and the pause then lifted between
    // the two reads, the stop is still seen; in the reverse order the job could go on for another
    // file.
    const bool paused = transfer_paused();
    if (stop_asked()) return false;
    if (!paused) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Compares whole components, so "a/../b" is refused while "a/..b" passes. An embedded NUL is
// refused because system calls would end the path there and open a different file.
bool relative_path_is_safe(std::string_view path) {
  if (path.starts_with('/')) return false;
  while (!path.empty()) {
    const auto slash = path.find('/');
    const std::string_view part = path.substr(0, slash);
    if (part == "..") return false;
    if (part.find('\0') != std::string_view::npos) return false;
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return true;
}

bool hash_text_matches(std::uint64_t digest, std::string_view text) {
  char hex[17];
  // Padded to 16 digits, so a digest of 255 is compared as 00000000000000ff; a text without its
  // leading zeros does not match.
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
  if (text.size() != 16) return false;
  for (std::size_t i = 0; i < 16; ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != hex[i]) return false;
  }
  return true;
}

nlohmann::ordered_json to_json(const MhlVerifyResult& result) {
  nlohmann::ordered_json out;
  out["toplam"] = result.toplam;
  out["saglam"] = result.saglam;
  out["degismis"] = rows_json(result.degismis);
  out["eksik"] = rows_json(result.eksik);
  out["okunamayan"] = rows_json(result.okunamayan);
  out["durduruldu"] = result.durduruldu;
  out["denetlenmeyen"] = rows_json(result.denetlenmeyen);
  return out;
}

// Returns an error when the job cannot start, no hash list is found or the volume falls silent. A
// stop is no error: it gives a result with durduruldu set and the counts reached so far, which
// then add up to less than toplam.
std::expected<MhlVerifyResult, std::string> run_mhl_verification(const fs::path& root) {
  auto slot = MhlJobSlot::take();
  if (!slot) return std::unexpected(error_key_message("error.backend.busy_mutation"));
  // Only after the slot is held: a second caller, refused above, must not wipe out a stop meant
  // for the running job.
  clear_mhl_stop();
  // Declared after the slot and so destroyed before it: the queue's turn is given back before
  // another MHL job can start.
  auto turn = MhlTurn::wait(root.string());
  if (!turn) return std::unexpected(turn.error());

  // The folder may lie on a card or share that stops answering: every look
  // and read below is a watched call, and one that gets no answer ends the
  // verification naming the volume.
  auto tree = call_on_volume(
      root, [root] { return read_mhl_tree(root); }, stop_asked);
  if (tree.end == VolumeEnd::stopped) return MhlVerifyResult{.durduruldu = true};
  if (!tree.answered()) return std::unexpected(volume_not_answering_error(tree.volume));
  const auto& hashes = *tree.value;
  // Reported as an error, as a result of zero files would read like a folder that passed.
  if (hashes.empty()) return std::unexpected(std::string(kNoHashList));
  // std::map orders its keys by bytes, a prefix first: the verification order.
  const std::uint64_t total = hashes.size();
  turn->advance(0, total);
  auto event = [&](std::uint64_t done, const std::string& file, std::uint64_t sira,
                   FileState state) {
    emit_mhl_event("mhl-dogrulama", {{"biten", done},
                                     {"toplam", total},
                                     {"dosya", file},
                                     {"sira", sira},
                                     {"durum", kStateWords[static_cast<int>(state)]}});
  };
  // Announces the total before the first file is read. Its state is a mere filler, as the empty
  // file name shows.
  event(0, "", 0, FileState::Saglam);

  MhlVerifyResult result;
  result.toplam = total;
  std::optional<std::chrono::steady_clock::time_point> last_event;
  std::uint64_t i = 0;
  for (const auto& [relative, entry] : hashes) {
    if (!mhl_file_gate()) {
      result.durduruldu = true;
      break;
    }
    // A listed path that relative_path_is_safe refuses keeps this state, and the disk is not asked
    // about it.
    FileState state = FileState::Okunamayan;
    const KnownHashes known = known_hashes(entry);
    if (relative_path_is_safe(relative)) {
      const fs::path path = root / relative;
      auto checked = check_file(path, relative, known);
      // The rows gathered so far are dropped with the result; the caller gets only the error
      // naming the volume.
      if (!checked) return std::unexpected(volume_not_answering_error(checked.error()));
      if (!*checked) {
        result.durduruldu = true;
        break;
      }
      state = **checked;
    }
    // The row number i counts from 0 through the whole list, not within one state, so it agrees
    // with the sira of the events.
    switch (state) {
      case FileState::Saglam:
        ++result.saglam;
        break;
      case FileState::Degismis:
        result.degismis.push_back({i, relative});
        break;
      case FileState::Eksik:
        result.eksik.push_back({i, relative});
        break;
      case FileState::Okunamayan:
        result.okunamayan.push_back({i, relative});
        break;
      case FileState::Denetlenmeyen:
        result.denetlenmeyen.push_back({i, relative});
        break;
    }
    turn->advance(i + 1, total);
    const auto now = std::chrono::steady_clock::now();
    // Intact files are reported at most about every 200 ms; the first, the last and those in
    // another state are reported at once. With events due at 0, 90, 180 and 270 ms, all intact and
    // more to come, those at 0 and 270 are sent.
    const bool quiet = state == FileState::Saglam && i + 1 < total && last_event &&
                       now - *last_event < std::chrono::milliseconds(200);
    if (!quiet) {
      event(i + 1, relative, i, state);
      last_event = now;
    }
    ++i;
  }
  return result;
}

std::expected<nlohmann::ordered_json, std::string> mhl_dogrula(const nlohmann::json& args) {
  const auto yol = args.find("yol");
  if (yol == args.end() || !yol->is_string()) return std::unexpected("geçersiz argüman: yol");
  const fs::path root = yol->get<std::string>();
  // The job runs off the command thread, as blocking work does; the command waits for it.
  auto job = std::async(std::launch::async, [root] { return run_mhl_verification(root); });
  // Waits for the job and passes on an exception thrown in it.
  auto result = job.get();
  if (!result) return std::unexpected(result.error());
  return to_json(*result);
}

// Returns without waiting; the running job ends when it next looks at the flag, and then reports
// the files done so far.
nlohmann::json mhl_dogrula_durdur(const nlohmann::json&) {
  request_mhl_stop();
  return nullptr;
}

}  // namespace corvak::mhl
