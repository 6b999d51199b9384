/*
 * Turns file events and folder walks into candidates for the user. A video that is seen goes into
 * pending_ with its signature; stability_pass moves it on to defter_.bilinen and defter_.adaylar
 * once that signature has held for kStableFor. Two loops drive one IncomingWatch: the receiving
 * loop calls answer_at_once and passes what is left on to the looking loop, which runs start,
 * handle and stability_pass. Looks at the disk run without mutex_, which is taken afterwards to
 * apply what they saw, so the state can have moved on in between. Either loop saves the ledger
 * after a turn that changed it.
 */
#include "gelen_medya/watcher.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <thread>

#include "platform/bounded_look.h"
#include "platform/mount_of.h"
#include "platform/recursive_watch.h"
#include "platform/volume_answers.h"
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

// The tests come before the casts, so a negative size or time cannot turn into a huge unsigned or
// misleading value. A file just created with 0 bytes has no signature yet and enters pending_ when
// a later look finds bytes in it.
std::optional<Imza> signature_of(const struct stat& st) {
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_mtim.tv_sec < 0) return std::nullopt;
  return Imza{static_cast<std::uint64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtim.tv_sec)};
}

// imza stays empty when the file went away after the walk or has no usable signature; the callers
// skip such an entry.
struct FoundVideo {
  fs::path path;
  std::optional<Imza> imza;
};

// `step` after each entry read, so a bounded look at a long folder that
// keeps answering is never cut short.
void walk_videos(const fs::path& dir, std::vector<fs::path>& out, const LookStep& step) {
  // The error_code forms keep a folder that cannot be opened, or fails midway, from throwing: its
  // loop ends there and what was found so far stays in out.
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (step) step();
    std::error_code type_ec;
    // symlink_status looks at the link itself, so a link is neither a directory nor a regular file
    // here and is passed over. Following it could send the recursion round in a circle.
    const fs::file_status status = it->symlink_status(type_ec);
    if (type_ec) continue;
    if (fs::is_directory(status))
      walk_videos(it->path(), out, step);
    else if (fs::is_regular_file(status) && is_incoming_video_name(it->path()))
      out.push_back(it->path());
  }
}

std::vector<FoundVideo> videos_with_signatures(const fs::path& folder, const LookStep& step) {
  std::vector<fs::path> paths;
  walk_videos(folder, paths, step);
  std::vector<FoundVideo> found;
  for (fs::path& path : paths) {
    if (step) step();
    // The signature is read before the next line moves the path away; in the other order it would
    // be taken of an empty path.
    auto imza = incoming_file_signature(path);
    found.push_back({std::move(path), imza});
  }
  return found;
}

// The background's looks (the start, the file events, the stability passes)
// are bounded as a list's look: one that gets no answer is tried again at
// the next pass, and while it waits in the kernel its volume is not asked
// again, so a hung share gathers no threads. The volume is named with no
// look of its own: a share that hangs would make each pass wait once more
// for the look that resolves the path.
template <typename Call>
auto look_at(const fs::path& path, Call call) {
  return look_once(known_mount_point_of(path), std::move(call));
}

std::optional<std::vector<FoundVideo>> look_at_videos(const fs::path& folder) {
  // The look may still be running after this function has given up on it, so it writes into
  // storage it shares ownership of, not into a local. The content is moved out just when the look
  // has answered.
  auto found = std::make_shared<std::vector<FoundVideo>>();
  if (!look_at_volume(known_mount_point_of(folder), [found, folder](const LookStep& step) {
        *found = videos_with_signatures(folder, step);
      }))
    return std::nullopt;
  return std::move(*found);
}

// A folder the user adds is asked the watched way: it answers within the
// stall limit, or its volume counts as not answering.
template <typename Call>
auto ask_about(const fs::path& path, Call call, bool while_it_answers)
    -> std::optional<std::invoke_result_t<Call&>> {
  using Result = std::invoke_result_t<Call&>;
  // Held in shared ownership because the call may outlive this function. The inner optional lets
  // the call's result be built in place when it comes.
  auto result = std::make_shared<std::optional<Result>>();
  auto asked = [result, call = std::move(call)]() mutable { result->emplace(call()); };
  // Callers pass true for work whose length grows with the tree, a walk or setting up a watch, and
  // false for the single lookup of a path.
  const bool answered = while_it_answers ? ask_volume_while_it_answers(path, std::move(asked))
                                         : ask_volume(path, std::move(asked));
  if (!answered) return std::nullopt;
  return std::move(*result);
}

// What one look at an event's path saw.
struct Seen {
  bool there = false;
  bool folder = false;
  std::optional<Imza> imza;
};

// Drops every key at or below the path; answers how many went.
template <typename Map>
std::size_t erase_at_or_below(Map& map, const fs::path& top) {
  // The maps are unordered, so keys below a folder do not sit together and the whole map is gone
  // through.
  return std::erase_if(map,
                       [&](const auto& entry) { return lies_under(fs::path(entry.first), top); });
}

}  // namespace

bool is_incoming_video_name(const fs::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden name, not an extension: ".mp4" is refused while "clip.mp4"
  // goes on with "mp4". For ".." rfind gives 1, not 0, hence its own test.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  // Lowers ASCII alone, "MOV" to "mov"; bytes from 0x80 up belong to longer UTF-8 characters and
  // must stay as they are.
  std::ranges::transform(ext, ext.begin(), [](unsigned char c) {
    return static_cast<char>(c < 0x80 ? std::tolower(c) : c);
  });
  return scan::is_video_extension(ext);
}

std::vector<fs::path> list_incoming_videos(const fs::path& folder) {
  std::vector<fs::path> found;
  walk_videos(folder, found, {});
  return found;
}

std::optional<Imza> incoming_file_signature(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return signature_of(st);
}

// watcher and notify may be empty and are tested before use; clock is used untested and must be
// set. Without a watcher, videos are found by the walk in start_source.
IncomingWatch::IncomingWatch(Defter defter, std::shared_ptr<RecursiveWatcher> watcher,
                             CandidatesChanged notify, std::shared_ptr<const MonotonicClock> clock)
    : defter_(std::move(defter)),
      watcher_(std::move(watcher)),
      notify_(std::move(notify)),
      clock_(std::move(clock)) {}

// Decides how the looking loop waits: while this is true it wakes each second for a stability
// pass, otherwise it sleeps until a request comes.
bool IncomingWatch::has_pending() const {
  std::lock_guard l(mutex_);
  return !pending_.empty() || !unstarted_.empty() || !unlooked_.empty();
}

// Hands out a copy, so callers can go through it or write it to disk without holding mutex_.
Defter IncomingWatch::ledger() const {
  std::lock_guard l(mutex_);
  return defter_;
}

// A stored folder is asked the watched way, as an added one is: its watch
// and its walk may rightly take long on a large tree.
bool IncomingWatch::start_source(const app::Kaynak& kaynak) {
  const fs::path folder = kaynak.yol;
  const auto is_folder = look_at(folder, [folder] {
    std::error_code ec;
    return fs::is_directory(folder, ec);
  });
  // False means "no answer, try again later" and puts the folder in unstarted_; true means the
  // folder is settled for this run, even if it was not there.
  if (!is_folder) return false;
  // A folder whose volume is not mounted now is neither watched nor
  // scanned in this run; its record stays.
  if (!*is_folder) return true;
  // The watch is set before the walk, so a file that lands during the walk is still reported by an
  // event. The reverse order would leave a gap between the two.
  if (watcher_ && !ask_about(
                      folder, [watcher = watcher_, folder] { return watcher->add(folder); }, true))
    return false;
  const auto videos = ask_about(
      folder, [folder] { return videos_with_signatures(folder, {}); }, true);
  if (!videos) return false;
  std::lock_guard l(mutex_);
  // observe_incoming_path drops files whose signature the ledger already holds, so what starts
  // waiting here is what arrived or changed while no watch was running.
  for (const FoundVideo& video : *videos)
    if (video.imza) observe_incoming_path(video.path, *video.imza);
  return true;
}

void IncomingWatch::start() {
  // Goes through a copy: start_source takes mutex_ itself, and the other thread may change the
  // list meanwhile.
  for (const app::Kaynak& kaynak : ledger().kaynaklar) {
    if (start_source(kaynak)) continue;
    std::lock_guard l(mutex_);
    unstarted_.push_back(kaynak);
  }
}

std::optional<app::IncomingRequest> IncomingWatch::answer_at_once(app::IncomingRequest request,
                                                                  bool& changed) {
  std::optional<app::IncomingRequest> rest;
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, app::ListSources>) {
          r.reply.set_value(ledger().kaynaklar);
        } else if constexpr (std::is_same_v<T, app::RemoveSource>) {
          {
            // The lock ends with this inner block, before the reply is given.
            std::lock_guard l(mutex_);
            forget_source(r.path);
          }
          changed = true;
          r.reply.set_value();
          // The reply has been given, so the copy handed back carries a fresh one. It is passed on
          // for the sake of unwatch.
          rest = app::RemoveSource{r.path, {}};
        } else if constexpr (std::is_same_v<T, app::ListCandidates>) {
          r.reply.set_value(candidates());
        } else if constexpr (std::is_same_v<T, app::Acknowledge>) {
          {
            std::lock_guard l(mutex_);
            // Leaves defter_.bilinen alone: the acknowledged file keeps its signature there and is
            // not offered again unless it changes.
            for (const std::string& path : r.paths) defter_.adaylar.erase(path);
          }
          changed = true;
          r.reply.set_value();
        } else {
          // r refers into request, so it must not be touched after this move.
          rest = std::move(request);
        }
      },
      request);
  return rest;
}

// A removal passed on by the receiving loop goes through answer_at_once a second time here. That
// second forget_source clears what a look still running at the first one, such as an add_source,
// has put into the ledger since.
bool IncomingWatch::handle(app::IncomingRequest request) {
  bool changed = false;
  auto rest = answer_at_once(std::move(request), changed);
  if (!rest) return changed;
  std::visit(
      [&](auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, app::AddSource>) {
          r.reply.set_value(add_source(r.path, changed));
        } else if constexpr (std::is_same_v<T, app::RemoveSource>) {
          unwatch(r.path);
        } else if constexpr (std::is_same_v<T, app::FileEvent>) {
          // The call stands left of the || so that it runs whatever changed holds.
          changed = file_event(r.paths) || changed;
        }
      },
      *rest);
  return changed;
}

std::expected<app::Kaynak, std::string> IncomingWatch::add_source(const std::string& received,
                                                                  bool& changed) {
  if (received.empty()) return std::unexpected(unreadable_folder());
  struct Where {
    fs::path path;
    bool folder = false;
  };
  const auto where = ask_about(
      received,
      [received] {
        std::error_code ec;
        // Resolves links and "..", so two spellings of one folder compare equal below. If it
        // fails, the text as received is still tried, provided it starts with '/'.
        fs::path path = fs::canonical(received, ec);
        if (ec) path = received;
        const bool folder = path.native().starts_with('/') && fs::is_directory(path, ec);
        return Where{path, folder};
      },
      false);
  if (!where || !where->folder) return std::unexpected(unreadable_folder());
  const fs::path path = where->path;
  {
    std::lock_guard l(mutex_);
    // Adding a folder twice gives back the stored record and leaves changed untouched.
    for (const app::Kaynak& k : defter_.kaynaklar)
      if (fs::path(k.yol).compare(path) == 0) return k;
    // Watched folders may not nest, in either direction: with /m stored, /m/kart is refused, and
    // so is /m when /m/kart is stored. Otherwise forgetting one would erase the other's entries
    // too.
    for (const app::Kaynak& k : defter_.kaynaklar)
      if (lies_under(k.yol, path) || lies_under(path, k.yol))
        return std::unexpected(unreadable_folder());
  }
  // The files there now are the baseline: they never become candidates.
  const auto baseline = ask_about(
      path, [path] { return videos_with_signatures(path, {}); }, true);
  if (!baseline) return std::unexpected(unreadable_folder());
  if (watcher_) {
    const auto watched = ask_about(
        path, [watcher = watcher_, path] { return watcher->add(path); }, true);
    if (!watched) return std::unexpected(unreadable_folder());
    // Two failures are told apart: no answer returned above without a log line, while an answer
    // with an error has a text to log.
    if (!*watched) {
      write_log_line(kLogWarning, fill_in("gelen medya kaynağı izlenemedi: {}", watched->error()));
      return std::unexpected(unreadable_folder());
    }
  }
  app::Kaynak kaynak{text_of(path), static_cast<std::uint64_t>(wall_seconds())};
  // Baseline and record go in under one lock. A save by the other thread in between could
  // otherwise store the folder without its baseline, and the next start would offer the old files
  // as new.
  std::lock_guard l(mutex_);
  for (const FoundVideo& video : *baseline)
    if (video.imza) defter_.bilinen[text_of(video.path)] = *video.imza;
  defter_.kaynaklar.push_back(kaynak);
  changed = true;
  return kaynak;
}

// path must be spelled as it is stored in yol. pending_ has to be cleared as well, because
// stability_pass promotes what it finds there without asking whether the folder is still watched.
void IncomingWatch::forget_source(const std::string& path) {
  std::erase_if(defter_.kaynaklar, [&](const app::Kaynak& k) { return k.yol == path; });
  std::erase_if(unstarted_, [&](const app::Kaynak& k) { return k.yol == path; });
  erase_at_or_below(defter_.bilinen, path);
  erase_at_or_below(defter_.adaylar, path);
  erase_at_or_below(pending_, path);
  std::erase_if(unlooked_, [&](const fs::path& p) { return lies_under(p, path); });
}

// The outcome can be ignored: the folder has left the ledger by now, and observe_incoming_path
// drops events that lie below no watched folder.
void IncomingWatch::unwatch(const std::string& path) {
  if (!watcher_) return;
  (void)look_at(path, [watcher = watcher_, path] { return watcher->remove(path).has_value(); });
}

bool IncomingWatch::file_event(const std::vector<fs::path>& paths) {
  bool changed = false;
  for (const fs::path& path : paths) {
    const auto seen = look_at(path, [path] {
      struct stat st {};
      // A failed stat gives the default Seen, whose there is false, and is handled below as a path
      // that has gone.
      if (::stat(path.c_str(), &st) != 0) return Seen{};
      return Seen{true, S_ISDIR(st.st_mode), signature_of(st)};
    });
    if (!seen) {
      std::lock_guard l(mutex_);
      // A set, so a path reported again and again while its volume is silent is looked at once per
      // pass.
      unlooked_.insert(path);
      continue;
    }
    if (!seen->there) {
      // A folder reported gone takes everything below it along, so its
      // candidates are not offered after their files went with it.
      std::optional<std::size_t> offered_now;
      {
        std::lock_guard l(mutex_);
        const bool known = erase_at_or_below(defter_.bilinen, path) > 0;
        const bool offered = erase_at_or_below(defter_.adaylar, path) > 0;
        erase_at_or_below(pending_, path);
        // Dropping a waiting file alone does not count as a change, since pending_ is not part of
        // the saved ledger.
        changed = changed || known || offered;
        // The count is taken under the lock but reported after it, so a callback that calls back
        // into this object cannot block on mutex_.
        if (offered) offered_now = defter_.adaylar.size();
      }
      if (offered_now && notify_) notify_(*offered_now);
    } else if (seen->folder) {
      // A folder is walked whole, since a tree moved in may be reported by its top alone. Videos
      // found this way just start waiting, so changed stays as it is.
      const auto videos = look_at_videos(path);
      std::lock_guard l(mutex_);
      if (!videos) {
        unlooked_.insert(path);
        continue;
      }
      for (const FoundVideo& video : *videos)
        if (video.imza) observe_incoming_path(video.path, *video.imza);
    } else if (seen->imza) {
      std::lock_guard l(mutex_);
      observe_incoming_path(path, *seen->imza);
    }
  }
  return changed;
}

void IncomingWatch::observe_incoming_path(const fs::path& path, const Imza& imza) {
  if (!is_incoming_video_name(path)) return;
  const app::Kaynak* chosen = nullptr;
  // The longest matching folder wins: for /m/kart/a.mov, /m/kart (7 characters) beats /m (2).
  // chosen points into the ledger's vector and is good only while the lock is held.
  for (const app::Kaynak& k : defter_.kaynaklar)
    if (lies_under(path, k.yol) && (!chosen || k.yol.size() >= chosen->yol.size())) chosen = &k;
  if (!chosen) return;
  const std::string key = text_of(path);
  if (auto known = defter_.bilinen.find(key);
      known != defter_.bilinen.end() && known->second == imza)
    return;
  if (auto offered = defter_.adaylar.find(key); offered != defter_.adaylar.end() &&
                                                offered->second.boyut == imza.boyut &&
                                                offered->second.mtime == imza.mtime)
    return;
  // A repeated sighting with the same signature leaves since alone, so a burst of events cannot
  // put off promotion; a changed one starts the wait over. bulundu keeps the time of the first
  // sighting.
  if (auto waiting = pending_.find(key); waiting != pending_.end()) {
    if (!(waiting->second.imza == imza)) {
      waiting->second.imza = imza;
      waiting->second.since = clock_->now();
    }
    return;
  }
  pending_.emplace(key, PendingFile{chosen->yol, imza, clock_->now(),
                                    static_cast<std::uint64_t>(wall_seconds())});
}

bool IncomingWatch::stability_pass() {
  std::vector<app::Kaynak> unstarted;
  std::vector<fs::path> unlooked;
  std::vector<std::string> waiting;
  {
    // The work is taken out under the lock and looked at without it. Looks that fail again during
    // this pass land in the emptied containers and wait for the next one.
    std::lock_guard l(mutex_);
    unstarted.swap(unstarted_);
    unlooked.assign(unlooked_.begin(), unlooked_.end());
    unlooked_.clear();
    for (const auto& [key, file] : pending_) waiting.push_back(key);
  }
  for (const app::Kaynak& kaynak : unstarted) {
    if (start_source(kaynak)) continue;
    std::lock_guard l(mutex_);
    // The folder may have been removed while it was being asked; then it is not put back.
    if (std::ranges::find(defter_.kaynaklar, kaynak) != defter_.kaynaklar.end())
      unstarted_.push_back(kaynak);
  }
  bool changed = !unlooked.empty() && file_event(unlooked);
  bool promoted = false;
  const auto now = clock_->now();
  for (const std::string& key : waiting) {
    // The result has two levels: an empty outer one means the volume gave no answer, an empty
    // inner one that the file is gone or has no usable signature.
    const auto imza = look_at(key, [key] { return incoming_file_signature(key); });
    // A file whose volume did not answer waits as it is.
    if (!imza) continue;
    std::lock_guard l(mutex_);
    // Looked up afresh, since the entry may have been forgotten while the lock was open.
    const auto it = pending_.find(key);
    if (it == pending_.end()) continue;
    if (!*imza) {
      pending_.erase(it);
      continue;
    }
    if (!(**imza == it->second.imza)) {
      it->second.imza = **imza;
      it->second.since = now;
      continue;
    }
    // With since at 10 s, passes at 11 s and 12 s leave the file waiting, and one at 13 s promotes
    // it.
    if (now - it->second.since < kStableFor) continue;
    const PendingFile& p = it->second;
    // Recorded as known at the same moment as it is offered, so later events with this signature
    // are ignored. p and it->first live in the pending entry, so erasing it comes last.
    defter_.bilinen[it->first] = p.imza;
    defter_.adaylar[it->first] =
        app::Aday{it->first, p.kaynak, p.imza.boyut, p.imza.mtime, p.bulundu};
    pending_.erase(it);
    promoted = true;
  }
  // One notice per pass, however many files were promoted, and given without the lock.
  if (promoted && notify_) {
    std::size_t count = 0;
    {
      std::lock_guard l(mutex_);
      count = defter_.adaylar.size();
    }
    notify_(count);
  }
  return promoted || changed;
}

std::vector<app::Aday> IncomingWatch::candidates() const {
  std::vector<app::Aday> list;
  {
    std::lock_guard l(mutex_);
    for (const auto& [path, aday] : defter_.adaylar) list.push_back(aday);
  }
  // Oldest find first; files found in the same second keep the map's order, which is not fixed.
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
  // Shared with the looks, which may be left behind holding it.
  std::shared_ptr<RecursiveWatcher> watcher;
  if (made)
    watcher = std::move(*made);
  else
    write_log_line(kLogWarning, fill_in("gelen medya izleyicisi kurulamadı: {}", made.error()));
  IncomingWatch watch(load_incoming_ledger(ledger_path), watcher, std::move(notify), clock);
  // Both loops save. Copying the ledger and writing it happen under this one lock, so an older
  // copy cannot overwrite a newer one.
  std::mutex save_mutex;
  const auto save = [&] {
    std::lock_guard l(save_mutex);
    (void)save_incoming_ledger(ledger_path, watch.ledger());
  };

  auto [looks_tx, looks_rx] = IncomingChannel::make();
  std::thread looking([&watch, &save, looks_rx = std::move(looks_rx)]() mutable {
    ::pthread_setname_np(::pthread_self(), kLookingThreadName);
    // Runs on this thread so that walks of large or silent folders do not hold up the replies of
    // the receiving loop.
    watch.start();
    for (;;) {
      std::optional<app::IncomingRequest> request;
      if (watch.has_pending()) {
        bool closed = false;
        request =
            looks_rx.recv_until(std::chrono::steady_clock::now() + std::chrono::seconds(1), closed);
        if (closed) break;
      } else {
        request = looks_rx.recv();
        if (!request) break;
      }
      bool changed = request ? watch.handle(std::move(*request)) : false;
      // stability_pass stands first so that it runs even when the request has already changed the
      // ledger.
      if (watch.has_pending()) changed = watch.stability_pass() || changed;
      if (changed) save();
    }
  });
  while (auto request = receiver.recv()) {
    bool changed = false;
    if (auto rest = watch.answer_at_once(std::move(*request), changed))
      (void)looks_tx.send(std::move(*rest));
    if (changed) save();
  }
  { [[maybe_unused]] auto ended = std::move(looks_tx); }
  // The block above has ended the sending side, which lets the looking loop leave recv and break;
  // joining before that would wait forever. The thread uses watch and save by reference, so it
  // must be finished before they go.
  looking.join();
}

}  // namespace corvak::gelen_medya
