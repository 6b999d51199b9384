#include "kopya/quick_copy.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "app/volume_silent.h"
#include "platform/mount_of.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/error_text.h"
#include "runtime/text.h"
#include "transfer/target_work.h"
#include "transfer/verified_copy.h"

namespace corvak::kopya {
namespace fs = std::filesystem;

QuickCopyState& quick_copy_state() {
  static QuickCopyState state;
  return state;
}

std::expected<nlohmann::ordered_json, std::string> quick_copy_measure(
    const std::vector<std::string>& kaynaklar) {
  const std::vector<fs::path> sources(kaynaklar.begin(), kaynaklar.end());
  if (const auto left = app::volume_left_waiting(sources))
    return std::unexpected(volume_not_answering_error(*left));
  // The walk of the sources, as a watched call: a card that hangs is named.
  auto measured = call_on_volumes_while_they_answer(
      sources, [kaynaklar]() -> std::expected<nlohmann::ordered_json, std::string> {
        try {
          const auto [items, renumbered] =
              transfer::collect_source_files(kaynaklar, "/nonexistent-corvak");
          std::uint64_t bytes = 0;
          for (const auto& item : items) bytes += item.size;
          nlohmann::ordered_json j;
          j["dosya"] = items.size();
          j["bayt"] = bytes;
          return j;
        } catch (const std::exception& e) {
          return std::unexpected(std::string(e.what()));
        }
      });
  if (!measured.answered()) return std::unexpected(volume_not_answering_error(measured.volume));
  return std::move(*measured.value);
}

namespace {

// A stop lets the file in flight run to its end while its volumes answer;
// once a call of it has waited this long (no healthy write, flush or rename
// of one file does) the stop takes the file too, its grace counted from the
// user's stop, so that a volume that hangs holds the stop no longer. The
// file's reads are no calls of the work: while its bytes go over, a copy
// whose writes have not moved for the stop's grace since the stop waits on
// a read that hangs; while the copy is proven (the clip and the copy read
// again), a volume of the copy that gives no answer to a fresh look for the
// grace holds it. The stop takes the file then too.
constexpr auto kStopWaitsForCallsUnder = std::chrono::seconds(1);
// How soon the volumes of a copy proven after the stop are looked at again
// once they answered.
constexpr auto kLookAgainAfter = std::chrono::milliseconds(500);

bool stop_asked() { return quick_copy_state().stop.load(std::memory_order_acquire); }

struct Tally {
  std::uint64_t copied = 0, bytes = 0;
  bool stopped = false;
  nlohmann::ordered_json failed = nlohmann::ordered_json::array();
};

nlohmann::ordered_json result_json(const Tally& t, std::uint64_t renumbered,
                                   const std::string& hedef) {
  nlohmann::ordered_json result;
  result["kopyalanan"] = t.copied;
  result["bayt"] = t.bytes;
  result["yeniden_adlandirilan"] = renumbered;
  result["durduruldu"] = t.stopped;
  result["hatali"] = t.failed;
  result["hedef"] = hedef;
  return result;
}

// What the copy loop works on, owned by the loop's thread: left behind on a
// volume that hangs, it must not reach into the run that gave up on it.
struct WatchedCopy {
  std::vector<transfer::CopyItem> items;
  // The tally after the last file the loop finished; written only while the
  // loop is not left behind, read once it is.
  Tally last;
  // What the loop does with its current file: its bytes are read and
  // written to its temporary name (its writes come back block by block while
  // it moves), or its copy is proven and placed.
  enum class Step { other, streaming, proving };
  std::atomic<Step> step{Step::other};
};

// The place (the source, or the target's folder) of a file whose copy failed
// when the failure was its volume going silent: the registry alone is asked,
// nothing waits.
std::optional<fs::path> silent_place_of(const transfer::CopyItem& item) {
  if (!any_volume_silent()) return std::nullopt;
  for (const auto& place : {item.source, item.target.parent_path()})
    if (fs::path volume = volume_of_call(place); volume_is_silent(volume)) return place;
  return std::nullopt;
}

// Runs on the watched work's thread: every call here may wait on a volume.
Tally copy_items(WatchedCopy& shared) {
  QuickCopyState& st = quick_copy_state();
  const auto work = transfer::TargetWork::current();
  const transfer::CancelTest cancel = work->cancel_test();
  const auto never = [] { return false; };
  Tally t;
  for (const auto& item : shared.items) {
    bool stop = false;
    if (!work->unless_left_behind([&] { stop = stop_asked(); }) || stop || cancel()) {
      t.stopped = true;
      break;
    }
    std::error_code ec;
    {
      const transfer::TargetWork::Call call;
      fs::create_directories(item.target.parent_path(), ec);
    }
    std::optional<runtime::Error> failure;
    if (ec) failure = runtime::Error::text(ec.message());
    if (!failure) {
      shared.step.store(WatchedCopy::Step::streaming);
      auto pending = transfer::copy_file_to_temp(item.source, item.target, {}, cancel);
      shared.step.store(WatchedCopy::Step::proving);
      if (!pending) {
        failure = pending.error();
      } else {
        pending->committed = true;
        auto committed = transfer::commit_verified_copy(
            item.source, item.target, pending->temp, pending->karma, pending->reread_source,
            [](int, std::uint64_t) {}, cancel, never);
        if (!committed) failure = committed.error();
      }
      shared.step.store(WatchedCopy::Step::other);
    }
    if (failure) {
      // A stop, or a volume that stopped answering, is no failed copy of
      // this file: the run ends on it.
      if (failure->is(runtime::ErrorKind::Cancelled) || stop_asked()) {
        t.stopped = true;
        break;
      }
      if (const auto silent = silent_place_of(item)) {
        transfer::TargetWork::note_not_answering(*silent);
        break;
      }
      t.failed.push_back(utf8_lossy(item.source.filename().native()));
    } else {
      ++t.copied;
      t.bytes += item.size;
    }
    work->unless_left_behind([&] {
      st.dosya.fetch_add(1);
      st.bayt.fetch_add(item.size);
      shared.last = t;
    });
  }
  return t;
}

using Collected = std::pair<std::vector<transfer::CopyItem>, std::uint64_t>;

std::expected<nlohmann::ordered_json, std::string> run_quick_copy(
    const std::vector<std::string>& kaynaklar, const std::string& hedef,
    const transfer::KaynakOnayi& approval) {
  QuickCopyState& st = quick_copy_state();
  const std::function<bool()> stop = stop_asked;
  const std::vector<fs::path> sources(kaynaklar.begin(), kaynaklar.end());
  std::vector<fs::path> places = sources;
  places.emplace_back(hedef);
  if (const auto left = app::volume_left_waiting(places))
    return std::unexpected(volume_not_answering_error(*left));
  const Tally stopped_before{.stopped = true};

  const auto folder = call_on_volume(
      hedef,
      [hedef] {
        struct stat s {};
        return ::stat(hedef.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
      },
      stop);
  if (folder.end == VolumeEnd::stopped) return result_json(stopped_before, 0, hedef);
  if (!folder.answered()) return std::unexpected(volume_not_answering_error(folder.volume));
  if (!*folder.value) return std::unexpected(error_key_message("error.backend.hedef_yok"));

  // The walk of the sources and the look for free names in the target.
  auto collected = call_on_volumes_while_they_answer(
      places,
      [kaynaklar, hedef]() -> std::expected<Collected, std::string> {
        try {
          return transfer::collect_source_files(kaynaklar, hedef);
        } catch (const std::exception& e) {
          return std::unexpected(std::string(e.what()));
        }
      },
      stop);
  if (collected.end == VolumeEnd::stopped) return result_json(stopped_before, 0, hedef);
  if (!collected.answered()) return std::unexpected(volume_not_answering_error(collected.volume));
  if (!*collected.value) return std::unexpected(collected.value->error());
  auto [items, renumbered] = std::move(**collected.value);

  std::vector<std::string> paths;
  for (const auto& item : items) paths.push_back(item.source.string());
  auto checked = call_on_volumes_while_they_answer(
      sources,
      [paths = std::move(paths), approval] {
        return transfer::find_cloud_only_sources(paths, approval);
      },
      stop);
  if (checked.end == VolumeEnd::stopped) return result_json(stopped_before, renumbered, hedef);
  if (!checked.answered()) return std::unexpected(volume_not_answering_error(checked.volume));
  if (!*checked.value) return std::unexpected(checked.value->error());
  const std::set<std::string> kept_set(checked.value->value().begin(),
                                       checked.value->value().end());
  auto shared = std::make_shared<WatchedCopy>();
  std::uint64_t planned = 0;
  for (auto& item : items) {
    if (!kept_set.contains(item.source.string())) continue;
    planned += item.size;
    shared->items.push_back(std::move(item));
  }
  st.dosya_toplam.store(shared->items.size());
  st.bayt_toplam.store(planned);

  auto work = std::make_shared<transfer::TargetWork>(hedef);
  transfer::TargetWatcher watcher(work, mount_point_of(hedef), {}, {});
  // The volumes a proof reads: the sources' (resolved by the walk's call
  // above) and the target's.
  std::vector<fs::path> copy_volumes{watcher.volume_root()};
  for (const auto& source : sources)
    if (fs::path volume = known_mount_point_of(source);
        std::ranges::find(copy_volumes, volume) == copy_volumes.end())
      copy_volumes.push_back(std::move(volume));
  using Clock = transfer::TargetWork::Clock;
  std::optional<Clock::time_point> stop_at;
  // Since the stop: when the work's writes last moved, and their count then;
  // the looks at the volumes of a copy proven.
  Clock::time_point moved_at;
  std::uint64_t calls_ended = 0;
  VolumeWatch proof_watch(
      VolumeWait::Kind::while_it_answers,
      {.look_limit = std::chrono::duration_cast<std::chrono::milliseconds>(kStopGrace),
       .look_again = kLookAgainAfter,
       .verdict = false});
  const auto tick = [&] {
    if (!stop_asked()) return;
    const auto now = Clock::now();
    if (const auto ended = work->calls_ended(); !stop_at || ended != calls_ended) {
      calls_ended = ended;
      moved_at = now;
    }
    if (!stop_at) stop_at = now;
    const auto step = shared->step.load();
    bool held = step == WatchedCopy::Step::streaming && now - moved_at >= kStopGrace;
    // A volume of the proof that gives a fresh look no answer for the grace.
    if (step == WatchedCopy::Step::proving)
      held = held || proof_watch.silent(copy_volumes, copy_volumes).has_value();
    if (held || work->longest_call() >= kStopWaitsForCallsUnder) watcher.stop_seen_at(*stop_at);
  };
  auto tally = watcher.run([shared] { return copy_items(*shared); }, tick);
  if (tally) return result_json(*tally, renumbered, hedef);
  // Left behind: what was copied by the last finished file.
  Tally t = shared->last;
  if (watcher.verdict() == transfer::TargetVerdict::Stopped) {
    t.stopped = true;
    return result_json(t, renumbered, hedef);
  }
  const fs::path silent =
      watcher.silent_volume().empty() ? watcher.volume_root() : watcher.silent_volume();
  return std::unexpected(volume_not_answering_error(silent));
}

}  // namespace

std::expected<nlohmann::ordered_json, std::string> quick_copy(
    const std::vector<std::string>& kaynaklar, const std::string& hedef,
    const transfer::KaynakOnayi& approval) {
  QuickCopyState& state = quick_copy_state();
  if (state.running.exchange(true, std::memory_order_acq_rel)) {
    return std::unexpected(error_key_message("error.backend.kopya_suruyor"));
  }
  state.stop.store(false);
  state.dosya.store(0);
  state.bayt.store(0);
  state.dosya_toplam.store(0);
  state.bayt_toplam.store(0);
  struct Clear {
    ~Clear() { quick_copy_state().running.store(false, std::memory_order_release); }
  } clear;
  try {
    return run_quick_copy(kaynaklar, hedef, approval);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

nlohmann::ordered_json quick_copy_status() {
  const QuickCopyState& s = quick_copy_state();
  nlohmann::ordered_json j;
  j["calisiyor"] = s.running.load();
  j["dosya"] = s.dosya.load();
  j["dosya_toplam"] = s.dosya_toplam.load();
  j["bayt"] = s.bayt.load();
  j["bayt_toplam"] = s.bayt_toplam.load();
  return j;
}

bool quick_copy_stop() {
  QuickCopyState& s = quick_copy_state();
  s.stop.store(true, std::memory_order_release);
  return s.running.load();
}

}  // namespace corvak::kopya
