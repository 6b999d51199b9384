// The video list, the side bar's scope counts and the volume status of the
// scanned source folders.
#include <algorithm>
#include <unordered_map>

#include "app/answer_text.h"
#include "app/command_args.h"
#include "app/dispatcher.h"
#include "app/page_channel.h"
#include "app/read_beside.h"
#include "app/reader_connection.h"
#include "db/file_rows.h"
#include "komut/tarama/listing_beside.h"
#include "komut/tarama/tarama.h"
#include "makine/coverage.h"
#include "platform/path_queries.h"
#include "platform/volumes.h"
#include "scan/duplicate_hashes.h"
#include "search/clip_rows.h"
#include "search/telemetri.h"

namespace corvak::komut::tarama {
namespace {

using app::CommandCall;
using app::CommandResult;
using json = nlohmann::json;

}  // namespace

CommandResult cmd_scope_counts(const CommandCall& call) {
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // Two counts over every clip: beside the lock, which the window's
  // synchronous commands then get at once.
  db::SqlResult<void> made;
  CommandResult answer;
  auto read = app::read_beside_lock(
      **state,
      [&](db::Connection& db) {
        if (!made) {
          answer = std::unexpected(made.error().message);
          return;
        }
        auto dupes = scan::count_live_content_twins(db);
        if (!dupes) {
          answer = std::unexpected(dupes.error().message);
          return;
        }
        // The duplicate-hash pass's candidates: files still waiting for an
        // identity or a difference hash.
        auto pending = scan::count_content_id_candidates(db);
        if (!pending) {
          answer = std::unexpected(pending.error().message);
          return;
        }
        answer = json{{"dupes", *dupes}, {"pending", *pending}};
      },
      [&](db::Connection& live) { made = scan::ensure_content_id_attempts(live); });
  if (!read) return std::unexpected(std::move(read).error());
  return answer;
}

CommandResult cmd_volume_status(const CommandCall& call) {
  std::vector<db::SourceRow> sources;
  auto read = app::with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto rows = db::load_source_rows(db);
    if (!rows) return std::unexpected(rows.error().message);
    sources = std::move(*rows);
    return nullptr;
  });
  if (!read) return read;
  // Looked at after the lock is released: a sleeping disk never holds the catalogue.
  json out = json::array();
  for (const auto& s : sources)
    out.push_back({{"path", s.path},
                   {"online", volume_available(s.path)},
                   {"count", s.total_count},
                   {"last_scan_at", s.last_scan_at}});
  return out;
}

namespace {

// A first screen holds a few hundred cards at most; more is the whole listing again.
constexpr std::int64_t kMostFirstScreen = 1000;

// The optional channel on which the rows of the page's first screen go ahead
// of the answer.
std::expected<FirstScreen, std::string> read_first_screen(const CommandCall& call) {
  CORVAK_ARG(count, app::read_optional_arg<std::int64_t>(call, "ilk_ekran_sayisi"));
  CORVAK_ARG(given, app::read_optional_arg<json>(call, "ilk_ekran"));
  if (!given) return FirstScreen{};
  CORVAK_ARG(channel, app::read_channel_arg(call, "ilk_ekran"));
  if (!count || *count < 1 || *count > kMostFirstScreen)
    return std::unexpected("ilk_ekran_sayisi must be between 1 and " +
                           std::to_string(kMostFirstScreen) + " when ilk_ekran is given");
  // The rows go as they were written, the same text as the whole listing's.
  return FirstScreen{
      static_cast<std::size_t>(*count), [channel](std::span<const std::uint8_t> rows) {
        channel.send_text(
            std::string_view(reinterpret_cast<const char*>(rows.data()), rows.size()));
      }};
}

}  // namespace

CommandResult cmd_list_videos(const CommandCall& call) {
  search::ListingRequest q;
  std::int64_t anchor = 0;
  CORVAK_ARG(first_screen, read_first_screen(call));
  {
    CORVAK_ARG(sort, app::read_arg<std::string>(call, "sort"));
    CORVAK_ARG(dir, app::read_arg<std::string>(call, "dir"));
    CORVAK_ARG(query, app::read_arg<std::string>(call, "query"));
    CORVAK_ARG(filter, app::read_arg<std::string>(call, "filter"));
    CORVAK_ARG(tag, app::read_arg<std::string>(call, "tag"));
    CORVAK_ARG(collection, app::read_arg<std::int64_t>(call, "collection"));
    CORVAK_ARG(scope, app::read_arg<std::string>(call, "scope"));
    CORVAK_ARG(anchor_arg, app::read_arg<std::int64_t>(call, "anchor"));
    CORVAK_ARG(filters, app::read_optional_arg<std::vector<std::string>>(call, "filters"));
    q = {sort,
         dir,
         query,
         filter,
         tag,
         collection,
         search::ListingView{scope, filters.value_or(std::vector<std::string>{}), std::nullopt}};
    anchor = anchor_arg;
  }
  // With read connections beside the catalogue's, the rows' text is written
  // in chunks side by side, on one committed state of the catalogue.
  if (anchor == 0) {
    auto state = app::call_state(call);
    if (!state) return std::unexpected(std::move(state).error());
    auto snapshot = ListingSnapshot::take(**state, kListingReaders);
    // While another holds the lock (the library's totals at start-up), on
    // connections of its own, which need no lock.
    if (snapshot.size() < 2) snapshot = ListingSnapshot::open(call, kListingReaders);
    if (snapshot.size() >= 2) {
      app::JsonTextWriter answer;
      auto listed = list_text_beside(snapshot, q, kListingLeastChunk, answer.text(), first_screen);
      if (!listed) return std::unexpected(listed.error().message);
      search::record_chip_listing(q.view.filters, *listed);
      return std::move(answer).answer();
    }
  }
  std::vector<search::VideoRow> rows;
  std::vector<db::SourceRow> sources;
  const auto list_on = [&](db::Connection& db) -> CommandResult {
    const search::ClipListing& listing = search::clip_listing();
    auto ids = listing.similar_clips(db, q.view.scope, anchor);
    if (!ids) return std::unexpected(ids.error());
    q.view.ids = *ids;
    auto found = listing.list_clip_rows(db, q);
    if (!found) return std::unexpected(found.error().message);
    rows = std::move(*found);
    if (q.view.scope == "semantic" && *ids) {
      std::unordered_map<std::int64_t, std::size_t> rank;
      for (std::size_t i = 0; i < (*ids)->size(); ++i) rank.emplace((**ids)[i], i);
      auto position = [&](const search::VideoRow& row) {
        auto it = rank.find(row.id);
        return it == rank.end() ? rank.size() : it->second;
      };
      std::ranges::stable_sort(rows, {}, position);
    }
    std::vector<std::int64_t> listed_ids;
    for (const search::VideoRow& row : rows) listed_ids.push_back(row.id);
    search::record_chip_listing(q.view.filters, listed_ids);
    // Without the sources no folder counts as unreachable; the tracker's
    // sets still mark the rows.
    if (auto read = db::load_source_rows(db)) sources = std::move(*read);
    return nullptr;
  };
  // A listing of the library reads on a connection of its own: the window's
  // synchronous commands (settings, status) then never wait on the main
  // thread behind a hundred thousand rows. The anchored scopes, which go
  // through the search engine's caches, keep the shared connection.
  std::optional<db::Connection> reader;
  if (anchor == 0) {
    auto own = app::open_reader_connection(call);
    if (!own) return std::unexpected(std::move(own).error());
    reader = std::move(*own);
  }
  auto listed = reader ? list_on(*reader) : app::with_catalogue(call, list_on);
  if (!listed) return listed;
  // Looked at after the catalogue is read: a sleeping disk never holds it.
  search::mark_clip_availability(makine::unreachable_volume_roots(sources), rows);
  if (first_screen.count > 0) {
    std::vector<std::uint8_t> shown;
    search::append_clip_rows_json(std::span(rows).first(std::min(rows.size(), first_screen.count)),
                                  shown);
    first_screen.send(shown);
  }
  // Written straight to text: a tree of a hundred thousand rows costs more
  // than the statement that read them.
  app::JsonTextWriter answer;
  search::append_clip_rows_json(rows, answer.text());
  return std::move(answer).answer();
}

}  // namespace corvak::komut::tarama
