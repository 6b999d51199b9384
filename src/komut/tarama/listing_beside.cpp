#include "komut/tarama/listing_beside.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "app/reader_connection.h"
#include "db/file_rows.h"
#include "db/savepoint.h"
#include "makine/coverage.h"
#include "runtime/try.h"
#include "search/channel_thread.h"
#include "search/clip_rows.h"

namespace corvak::komut::tarama {
namespace {

using namespace std::chrono_literals;

// How long the listing waits for the catalogue lock before it reads alone.
constexpr int kLockTries = 20;
constexpr auto kLockPause = 1ms;
// How often the own connections try to begin between two commits.
constexpr int kOpenTries = 3;

search::ChannelThread& chunk_thread(std::size_t i) {
  static search::ChannelThread threads[kListingReaders - 1] = {
      search::ChannelThread("liste-1"), search::ChannelThread("liste-2"),
      search::ChannelThread("liste-3"), search::ChannelThread("liste-4")};
  return threads[i % (kListingReaders - 1)];
}

// The chunks read the listing's locals: however the listing ends, they have
// finished before those go.
struct Chunks {
  std::vector<std::future<db::SqlResult<void>>> pending;
  ~Chunks() {
    for (auto& f : pending)
      if (f.valid()) f.wait();
  }
};

}  // namespace

ListingSnapshot::~ListingSnapshot() { end(); }

ListingSnapshot& ListingSnapshot::operator=(ListingSnapshot&& other) noexcept {
  // Ended before its connections go back or close: a lease kept with an
  // open transaction would read an old state later.
  end();
  leases_ = std::move(other.leases_);
  own_ = std::move(other.own_);
  begun_ = std::exchange(other.begun_, {});
  return *this;
}

void ListingSnapshot::end() {
  // A read transaction only: ending it cannot fail in a way that matters,
  // and a lease still inside one is not kept (ReadConnections checks).
  // The pages the listing read are let go too: every connection would keep
  // most of the catalogue's file cached while the window sits idle (hundreds
  // of megabytes with a hundred thousand clips), and the next listing reads
  // them back from the system's cache in a few milliseconds.
  for (db::Connection* c : begun_) db::end_read_snapshot(*c);
  begun_.clear();
}

bool ListingSnapshot::begin(db::Connection& c) {
  if (!db::begin_read_snapshot(c)) return false;
  begun_.push_back(&c);
  return true;
}

ListingSnapshot ListingSnapshot::take(app::AppState& state, std::size_t count) {
  ListingSnapshot snapshot;
  for (int tries = 1;; ++tries) {
    if (auto held = state.catalogue.try_lock()) {
      snapshot.leases_ = state.catalogue_readers.lease(
          **held, state.catalogue_generation.load(std::memory_order_acquire), count);
      for (auto& lease : snapshot.leases_)
        if (!snapshot.begin(*lease)) break;
      return snapshot;
    }
    if (tries == kLockTries) return snapshot;
    std::this_thread::sleep_for(kLockPause);
  }
}

ListingSnapshot ListingSnapshot::open(const app::CommandCall& call, std::size_t count) {
  ListingSnapshot snapshot;
  for (std::size_t i = 0; i <= count; ++i) {
    auto own = app::open_reader_connection(call);
    if (!own || !*own) break;
    // The listing reads every row's pages; the default cache would go back
    // to the file for most of them.
    db::set_page_cache_kib(**own, 16384);
    snapshot.own_.push_back(std::make_unique<db::Connection>(std::move(**own)));
  }
  if (snapshot.own_.size() < 3) return {};
  db::Connection& probe = *snapshot.own_.back();
  for (int tries = 0; tries < kOpenTries; ++tries) {
    auto before = db::data_version(probe);
    for (std::size_t i = 0; i + 1 < snapshot.own_.size(); ++i)
      if (!snapshot.begin(*snapshot.own_[i])) break;
    auto after = db::data_version(probe);
    if (before && after && *before == *after && snapshot.begun_.size() + 1 == snapshot.own_.size())
      return snapshot;
    snapshot.end();
  }
  return {};
}

db::SqlResult<std::vector<std::int64_t>> list_text_beside(ListingSnapshot& snapshot,
                                                          const search::ListingRequest& request,
                                                          std::size_t least_chunk,
                                                          std::vector<std::uint8_t>& text,
                                                          const FirstScreen& first_screen) {
  db::Connection& first = snapshot[0];
  auto ids = search::list_ids(first, request);
  if (!ids) return std::unexpected(ids.error());
  // Without the sources no folder counts as unreachable; the tracker's sets
  // still mark the rows.
  std::vector<db::SourceRow> sources;
  if (auto read = db::load_source_rows(first)) sources = std::move(*read);
  const search::ClipAvailability availability(makine::unreachable_volume_roots(sources));

  const std::span<const std::int64_t> all(*ids);
  const std::size_t n = all.size();
  // Read twice, a screenful is nothing beside the whole, and the page draws
  // it long before the rest has been written.
  if (first_screen.count > 0 && first_screen.send) {
    search::ClipRowTexts screen;
    const auto shown = all.first(std::min(n, first_screen.count));
    CORVAK_TRY(screen.read(first, shown, availability));
    std::vector<std::uint8_t> rows{'['};
    bool none_yet = true;
    screen.append_in_order(shown, rows, none_yet);
    rows.push_back(']');
    first_screen.send(rows);
  }
  const std::size_t chunks =
      std::clamp<std::size_t>(n / std::max<std::size_t>(least_chunk, 1), 1, snapshot.size());
  const std::size_t per = (n + chunks - 1) / chunks;
  auto part = [&](std::size_t k) {
    const std::size_t from = std::min(n, k * per);
    return all.subspan(from, std::min(per, n - from));
  };
  std::vector<search::ClipRowTexts> texts(chunks);
  db::SqlResult<void> done_here;
  {
    Chunks side;
    for (std::size_t k = 1; k < chunks; ++k)
      side.pending.push_back(chunk_thread(k - 1).run(
          [&, k] { return texts[k].read(snapshot[k], part(k), availability); }));
    done_here = texts[0].read(first, part(0), availability);
    // Failures in the order of the rows.
    for (auto& f : side.pending) {
      auto done = f.get();
      if (done_here && !done) done_here = std::move(done);
    }
  }
  if (!done_here) return std::unexpected(done_here.error());

  // Each row is copied once, from its chunk's text into the listing's.
  std::size_t total = text.size() + 2;
  for (const auto& t : texts) total += t.size();
  text.reserve(total);
  text.push_back('[');
  bool none_yet = true;
  for (std::size_t k = 0; k < chunks; ++k) {
    texts[k].append_in_order(part(k), text, none_yet);
    texts[k] = {};
  }
  text.push_back(']');
  return ids;
}

}  // namespace corvak::komut::tarama
