/*
 * Builds the SQL conditions that filter candidates, counts failures in the database and keeps an
 * in-memory set of clips that could not be reached. That set holds (channel, file id) pairs, with
 * the time of its first entry in a second guarded value. The two locks are taken one after the
 * other, never together. Lookups run the expiry first, so an outdated set empties on use and needs
 * no timer.
 */
#include "makine/bookkeeping.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "makine/engines.h"
#include "makine/machine_clock.h"
#include "platform/volume_answers.h"
#include "platform/volumes.h"
#include "runtime/fill.h"
#include "runtime/guarded.h"

namespace corvak::makine {
namespace {
constexpr std::array<std::string_view, 11> kChannelWords = {
    "gorsel", "konusma", "ocr",     "metin", "yuz",  "defo",
    "sense",  "indirme", "aktarma", "kopya", "serit"};
constexpr std::array<std::string_view, 4> kAliases = {"f", "f2", "f3", "files"};

// An empty optional means nothing was noted since the last reset. The callers test the lock result
// separately, as taking the lock can fail.
Guarded<std::optional<MonotonicClock::time_point>>& first_entry() {
  static Guarded<std::optional<MonotonicClock::time_point>> v;
  return v;
}
Guarded<std::optional<std::set<std::pair<std::string, std::int64_t>>>>& noted_set() {
  static Guarded<std::optional<std::set<std::pair<std::string, std::int64_t>>>> v;
  return v;
}
}  // namespace

bool is_known_channel_word(std::string_view word) {
  return std::ranges::find(kChannelWords, word) != kChannelWords.end();
}
bool is_known_table_alias(std::string_view alias) {
  return std::ranges::find(kAliases, alias) != kAliases.end();
}

// A zero capability still passes when its reason is one of the two listed; NULL and non-zero
// values pass at once.
std::expected<std::string, std::string> capability_clause(std::string_view alias) {
  if (!is_known_table_alias(alias))
    return std::unexpected(fill_in("bilinmeyen tablo adı: {}", alias));
  const std::string p = std::string(alias) + ".";
  return fill_in(
      "({}yetenek_onizleme IS NULL\nOR {}yetenek_onizleme <> 0\nOR {}yetenek_onizleme_neden IN "
      "('arac_yok', 'atlas_dusdu'))",
      p, p, p);
}

// Channel and alias are pasted into the text, so both are checked first. A file without a failure
// row passes, as does one with a count of 1 or 2.
std::expected<std::string, std::string> failure_limit_clause(std::string_view channel,
                                                             std::string_view alias) {
  if (!is_known_channel_word(channel))
    return std::unexpected(fill_in("bilinmeyen kanal: {}", channel));
  auto capability = capability_clause(alias);
  if (!capability) return capability;
  return fill_in(
      "(NOT EXISTS (SELECT 1 FROM cozum_hatasi h\nWHERE h.file_id = {}.id AND h.kanal = '{}'\nAND "
      "h.sayi >= {})\nAND {})",
      alias, channel, kFailureLimit, *capability);
}

db::SqlResult<std::int64_t> count_analysis_failure(db::Connection& db, std::int64_t file_id,
                                                   std::string_view channel,
                                                   std::string_view reason) {
  // The first failure inserts a row with 1; later ones add 1 and replace the reason and time.
  // strftime returns text, hence the cast.
  auto inserted = db.execute(
      "INSERT INTO cozum_hatasi (file_id, kanal, sayi, neden, son_at)\n"
      "VALUES (?1, ?2, 1, ?3, CAST(strftime('%s', 'now') AS INTEGER))\n"
      "ON CONFLICT(file_id, kanal) DO UPDATE SET\n"
      "sayi = sayi + 1, neden = excluded.neden, son_at = excluded.son_at",
      file_id, channel, reason);
  if (!inserted) return std::unexpected(inserted.error());
  return db.query_int64("SELECT sayi FROM cozum_hatasi WHERE file_id = ?1 AND kanal = ?2", file_id,
                        channel);
}

bool clip_file_unreachable(const std::filesystem::path& path) {
  if (!volume_available(path)) return true;
  // The looks go through ask_volume: on a card or share that stopped
  // answering they would wait in the kernel for as long as it hangs, and
  // such a clip cannot be reached.
  auto reachable = std::make_shared<std::atomic<bool>>(false);
  const bool answered = ask_volume(path, [reachable, path] {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    // Linux has no cloud-only placeholders, so the file is always opened.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return;
    ::close(fd);
    reachable->store(true);
  });
  // Without an answer the flag says nothing, so that case counts as unreachable.
  return !answered || !reachable->load();
}

bool set_aside_for_now(std::string_view channel, std::int64_t file_id,
                       const std::filesystem::path& path) {
  if (is_unreachable_noted(channel, file_id)) return true;
  if (!on_stuck_volume(path)) return false;
  note_unreachable_clip(channel, file_id);
  return true;
}

bool set_aside_unless_reachable(std::string_view channel, std::int64_t file_id,
                                const std::filesystem::path& path) {
  // The cheap checks come first; the file itself is looked at only when neither the set nor a
  // stuck volume settles it.
  if (set_aside_for_now(channel, file_id, path)) return true;
  if (!clip_file_unreachable(path)) return false;
  note_unreachable_clip(channel, file_id);
  return true;
}

void note_unreachable_clip(std::string_view channel, std::int64_t file_id) {
  if (auto first = first_entry().lock()) {
    // Later entries do not restart the clock: clips noted at 0 s and 800 s both leave the set at
    // 900 s.
    if (!**first) **first = mono_now();
  }
  if (auto set = noted_set().lock()) {
    if (!**set) (*set)->emplace();
    (**set)->emplace(std::string(channel), file_id);
  }
}

void forget_unreachable_clip(std::string_view channel, std::int64_t file_id) {
  if (auto set = noted_set().lock()) {
    // The first-entry time stays, so the remaining pairs expire as before.
    if (**set) (**set)->erase({std::string(channel), file_id});
  }
}

void expire_unreachable_clips() {
  {
    // This scope releases the time's lock before the set's lock is taken.
    auto first = first_entry().lock();
    if (!first || !**first) return;
    if (mono_now() - ***first < kUnreachableExpiry) return;
    (*first)->reset();
  }
  if (auto set = noted_set().lock()) (*set)->reset();
}

bool is_unreachable_noted(std::string_view channel, std::int64_t file_id) {
  // Must come before the lock below, because the expiry locks the set itself.
  expire_unreachable_clips();
  auto set = noted_set().lock();
  if (!set || !**set) return false;
  return (**set)->contains({std::string(channel), file_id});
}

void forget_unreachable_clips() {
  if (auto first = first_entry().lock()) (*first)->reset();
  if (auto set = noted_set().lock()) (*set)->reset();
  // Comes after both resets, so that woken workers find the set empty. The timed expiry wakes
  // nobody.
  wake_analysis_workers();
}

std::vector<std::int64_t> unreachable_file_ids(std::string_view channel) {
  expire_unreachable_clips();
  std::vector<std::int64_t> ids;
  auto set = noted_set().lock();
  // A failed lock gives the same empty list as an empty set.
  if (!set || !**set) return ids;
  for (const auto& [word, id] : ***set) {
    if (word == channel) ids.push_back(id);
  }
  std::ranges::sort(ids);
  return ids;
}

}  // namespace corvak::makine
