#include "gelen_medya/watcher.h"

#include <sys/stat.h>

#include <algorithm>

#include "platform/recursive_watch.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/path_order.h"
#include "runtime/text.h"
#include "scan/video_selection.h"

namespace corvak::gelen_medya {
namespace fs = std::filesystem;
namespace {

std::string unreadable_folder() { return error_key_message("error.backend.folder_unreadable"); }

void walk_videos(const fs::path& dir, std::vector<fs::path>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    const fs::file_status status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status))
      walk_videos(it->path(), out);
    else if (fs::is_regular_file(status) && is_incoming_video_name(it->path()))
      out.push_back(it->path());
  }
}

// Drops every key at or below the path; answers how many went.
template <typename Map>
std::size_t erase_at_or_below(Map& map, const fs::path& top) {
  return std::erase_if(map,
                       [&](const auto& entry) { return lies_under(fs::path(entry.first), top); });
}

}  // namespace

bool is_incoming_video_name(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) {
    return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  });
  return scan::is_video_extension(ext);
}

std::vector<fs::path> list_incoming_videos(const fs::path& folder) {
  std::vector<fs::path> found;
  walk_videos(folder, found);
  return found;
}

std::optional<Imza> incoming_file_signature(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0 ||
      st.st_mtim.tv_sec < 0)
    return std::nullopt;
  return Imza{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

IncomingWatch::IncomingWatch(Defter defter, RecursiveWatcher* watcher, CandidatesChanged notify,
                             std::shared_ptr<const MonotonicClock> clock)
    : defter_(std::move(defter)),
      watcher_(watcher),
      notify_(std::move(notify)),
      clock_(std::move(clock)) {}

void IncomingWatch::start() {
  for (const app::Kaynak& kaynak : std::vector<app::Kaynak>(defter_.kaynaklar)) {
    std::error_code ec;
    // A folder whose volume is not mounted now is neither watched nor
    // scanned in this run; its record stays.
    if (!fs::is_directory(kaynak.yol, ec)) continue;
    if (watcher_) (void)watcher_->add(kaynak.yol);
    for (const fs::path& video : list_incoming_videos(kaynak.yol)) observe_incoming_path(video);
  }
}

bool IncomingWatch::handle(app::IncomingRequest request) {
  bool changed = false;
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, app::ListSources>) {
          r.reply.set_value(defter_.kaynaklar);
        } else if constexpr (std::is_same_v<T, app::AddSource>) {
          r.reply.set_value(add_source(r.path, changed));
        } else if constexpr (std::is_same_v<T, app::RemoveSource>) {
          remove_source(r.path);
          changed = true;
          r.reply.set_value();
        } else if constexpr (std::is_same_v<T, app::ListCandidates>) {
          r.reply.set_value(candidates());
        } else if constexpr (std::is_same_v<T, app::Acknowledge>) {
          for (const std::string& path : r.paths) defter_.adaylar.erase(path);
          changed = true;
          r.reply.set_value();
        } else {
          changed = file_event(r.paths);
        }
      },
      request);
  return changed;
}

std::expected<app::Kaynak, std::string> IncomingWatch::add_source(const std::string& received,
                                                                  bool& changed) {
  std::error_code ec;
  fs::path path = fs::canonical(received, ec);
  if (ec) path = received;
  bool overlaps = false;
  for (const app::Kaynak& k : defter_.kaynaklar)
    if (lies_under(k.yol, path) || lies_under(path, k.yol)) overlaps = true;
  if (path.empty() || !path.native().starts_with('/') || !fs::is_directory(path, ec))
    return std::unexpected(unreadable_folder());
  for (const app::Kaynak& k : defter_.kaynaklar)
    if (fs::path(k.yol).compare(path) == 0) return k;
  if (overlaps) return std::unexpected(unreadable_folder());
  app::Kaynak kaynak{text_of(path), static_cast<std::uint64_t>(wall_seconds())};
  // The files there now are the baseline: they never become candidates.
  for (const fs::path& video : list_incoming_videos(path))
    if (auto imza = incoming_file_signature(video)) defter_.bilinen[text_of(video)] = *imza;
  if (watcher_) {
    if (auto watched = watcher_->add(path); !watched) {
      write_log_line(kLogWarning, fill_in("gelen medya kaynağı izlenemedi: {}", watched.error()));
      return std::unexpected(unreadable_folder());
    }
  }
  defter_.kaynaklar.push_back(kaynak);
  changed = true;
  return kaynak;
}

void IncomingWatch::remove_source(const std::string& path) {
  if (watcher_) (void)watcher_->remove(path);
  std::erase_if(defter_.kaynaklar, [&](const app::Kaynak& k) { return k.yol == path; });
  erase_at_or_below(defter_.bilinen, path);
  erase_at_or_below(defter_.adaylar, path);
  erase_at_or_below(pending_, path);
}

bool IncomingWatch::file_event(const std::vector<fs::path>& paths) {
  bool changed = false;
  for (const fs::path& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // A folder reported gone takes everything below it along, so its
      // candidates are not offered after their files went with it.
      const bool known = erase_at_or_below(defter_.bilinen, path) > 0;
      const bool offered = erase_at_or_below(defter_.adaylar, path) > 0;
      erase_at_or_below(pending_, path);
      changed = changed || known || offered;
      if (offered && notify_) notify_(defter_.adaylar.size());
    } else if (S_ISDIR(st.st_mode)) {
      for (const fs::path& video : list_incoming_videos(path)) observe_incoming_path(video);
    } else {
      observe_incoming_path(path);
    }
  }
  return changed;
}

void IncomingWatch::observe_incoming_path(const fs::path& path) {
  if (!is_incoming_video_name(path)) return;
  const app::Kaynak* chosen = nullptr;
  for (const app::Kaynak& k : defter_.kaynaklar)
    if (lies_under(path, k.yol) && (!chosen || k.yol.size() >= chosen->yol.size())) chosen = &k;
  if (!chosen) return;
  const auto imza = incoming_file_signature(path);
  if (!imza) return;
  const std::string key = text_of(path);
  if (auto known = defter_.bilinen.find(key);
      known != defter_.bilinen.end() && known->second == *imza)
    return;
  if (auto offered = defter_.adaylar.find(key); offered != defter_.adaylar.end() &&
                                                offered->second.boyut == imza->boyut &&
                                                offered->second.mtime == imza->mtime)
    return;
  if (auto waiting = pending_.find(key); waiting != pending_.end()) {
    if (!(waiting->second.imza == *imza)) {
      waiting->second.imza = *imza;
      waiting->second.since = clock_->now();
    }
    return;
  }
  pending_.emplace(key, PendingFile{chosen->yol, *imza, clock_->now(),
                                    static_cast<std::uint64_t>(wall_seconds())});
}

bool IncomingWatch::stability_pass() {
  bool promoted = false;
  const auto now = clock_->now();
  for (auto it = pending_.begin(); it != pending_.end();) {
    const auto imza = incoming_file_signature(it->first);
    if (!imza) {
      it = pending_.erase(it);
      continue;
    }
    if (!(*imza == it->second.imza)) {
      it->second.imza = *imza;
      it->second.since = now;
      ++it;
      continue;
    }
    if (now - it->second.since < kStableFor) {
      ++it;
      continue;
    }
    const PendingFile& p = it->second;
    defter_.bilinen[it->first] = p.imza;
    defter_.adaylar[it->first] =
        app::Aday{it->first, p.kaynak, p.imza.boyut, p.imza.mtime, p.bulundu};
    it = pending_.erase(it);
    promoted = true;
  }
  if (promoted && notify_) notify_(defter_.adaylar.size());
  return promoted;
}

std::vector<app::Aday> IncomingWatch::candidates() const {
  std::vector<app::Aday> list;
  for (const auto& [path, aday] : defter_.adaylar) list.push_back(aday);
  std::ranges::stable_sort(list, {}, &app::Aday::bulundu);
  return list;
}

void run_incoming_media_watcher(IncomingChannel::Receiver receiver,
                                IncomingChannel::Sender event_sender, fs::path ledger_path,
                                CandidatesChanged notify,
                                std::shared_ptr<const MonotonicClock> clock) {
  auto sender = std::make_shared<IncomingChannel::Sender>(std::move(event_sender));
  auto made = RecursiveWatcher::create(
      [sender](const WatchEvent& event) { (void)sender->send(app::FileEvent{event.paths}); });
  std::unique_ptr<RecursiveWatcher> watcher = made ? std::move(*made) : nullptr;
  if (!made)
    write_log_line(kLogWarning, fill_in("gelen medya izleyicisi kurulamadı: {}", made.error()));
  IncomingWatch watch(load_incoming_ledger(ledger_path), watcher.get(), std::move(notify), clock);
  watch.start();
  for (;;) {
    std::optional<app::IncomingRequest> request;
    if (watch.has_pending()) {
      bool closed = false;
      request =
          receiver.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(1), closed);
      if (closed) break;
    } else {
      request = receiver.recv();
      if (!request) break;
    }
    bool changed = request ? watch.handle(std::move(*request)) : false;
    if (watch.has_pending()) changed = watch.stability_pass() || changed;
    if (changed) (void)save_incoming_ledger(ledger_path, watch.ledger());
  }
}

}  // namespace corvak::gelen_medya
