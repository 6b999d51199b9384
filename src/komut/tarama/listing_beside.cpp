#include "komut/tarama/listing_beside.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <optional>
#include <span>
#include <thread>

#include "db/file_rows.h"
#include "makine/coverage.h"
#include "search/channel_thread.h"
#include "search/clip_rows.h"

namespace corvak::komut {
namespace {

using namespace std::chrono_literals;

// How long the listing waits for the catalogue lock before it reads alone.
constexpr int kLockTries = 20;
constexpr auto kLockPause = 1ms;

search::ChannelThread& chunk_thread(std::size_t i) {
  static search::ChannelThread threads[kListingReaders - 1] = {
      search::ChannelThread("liste-1"), search::ChannelThread("liste-2"),
      search::ChannelThread("liste-3")};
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

ListingSnapshot::~ListingSnapshot() {
  // A read transaction only: ending it cannot fail in a way that matters,
  // and a lease still inside one is not kept (ReadConnections checks).
  for (db::Connection* c : begun_) (void)c->exec("COMMIT");
}

ListingSnapshot ListingSnapshot::take(lib::AppState& state, std::size_t count) {
  ListingSnapshot snapshot;
  for (int tries = 1;; ++tries) {
    if (auto held = state.catalogue.try_lock()) {
      snapshot.leases_ = state.catalogue_readers.lease(
          **held, state.catalogue_generation.load(std::memory_order_acquire), count);
      snapshot.begin();
      return snapshot;
    }
    if (tries == kLockTries) return snapshot;
    std::this_thread::sleep_for(kLockPause);
  }
}

void ListingSnapshot::begin() {
  for (auto& lease : leases_) {
    // A read fixes the transaction's view of the file (in WAL mode the
    // snapshot is taken at the first read, not at BEGIN).
    if (!lease->exec("BEGIN")) break;
    if (!lease->query_int64("SELECT COUNT(*) FROM sqlite_schema")) {
      (void)lease->exec("ROLLBACK");
      break;
    }
    begun_.push_back(&*lease);
  }
}

db::SqlResult<std::vector<std::int64_t>> list_text_beside(ListingSnapshot& snapshot,
                                                          const db::ListingRequest& request,
                                                          std::size_t least_chunk,
                                                          std::vector<std::uint8_t>& text) {
  db::Connection& first = snapshot[0];
  auto ids = db::list_ids(first, request);
  if (!ids) return std::unexpected(ids.error());
  // Without the sources no folder counts as unreachable; the tracker's sets
  // still mark the rows.
  std::vector<db::SourceRow> sources;
  if (auto read = db::load_source_rows(first)) sources = std::move(*read);
  const search::ClipAvailability availability(makine::unreachable_volume_roots(sources));

  const std::span<const std::int64_t> all(*ids);
  const std::size_t n = all.size();
  const std::size_t chunks =
      std::clamp<std::size_t>(n / std::max<std::size_t>(least_chunk, 1), 1, snapshot.size());
  const std::size_t per = (n + chunks - 1) / chunks;
  auto part = [&](std::size_t k) {
    const std::size_t from = std::min(n, k * per);
    return all.subspan(from, std::min(per, n - from));
  };
  std::vector<std::vector<std::uint8_t>> texts(chunks);
  db::SqlResult<void> done_here;
  {
    Chunks side;
    for (std::size_t k = 1; k < chunks; ++k)
      side.pending.push_back(chunk_thread(k - 1).run([&, k] {
        return search::append_clip_rows_json_of_ids(snapshot[k], part(k), availability, texts[k]);
      }));
    done_here = search::append_clip_rows_json_of_ids(first, part(0), availability, texts[0]);
    // Failures in the order of the rows.
    for (auto& f : side.pending) {
      auto done = f.get();
      if (done_here && !done) done_here = std::move(done);
    }
  }
  if (!done_here) return std::unexpected(done_here.error());

  std::size_t total = text.size() + 2 + chunks;
  for (const auto& t : texts) total += t.size();
  text.reserve(total);
  text.push_back('[');
  bool any = false;
  for (auto& t : texts) {
    if (t.empty()) continue;
    if (any) text.push_back(',');
    text.insert(text.end(), t.begin(), t.end());
    any = true;
    std::vector<std::uint8_t>().swap(t);
  }
  text.push_back(']');
  return ids;
}

}  // namespace corvak::komut
