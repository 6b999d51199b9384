#pragma once
// How many clips of the current context each filter chip would keep. The
// context is written once into two indexed temp tables of the calling
// connection, `sayim_baglam` (limited by collection and tag) and
// `sayim_baglam_etiketsiz` (without the tag limit, for the tag counts), and
// every counter restricts itself with an IN test against them. The writes
// are registered so that they never look like a catalogue change. The chips
// that count over the whole library (gates, sessions, days) are kept until
// the catalogue changes.
//
// Filter keys reach SQL only as the clauses of the filter-key builders,
// which quote every value they carry; the statements here take no
// parameters of their own.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.h"
#include "search/facets.h"
#include "search/listing.h"

namespace corvak::search {

using CountRow = search::FilterChip;

// Creates the temp table if needed, empties it and fills it with the
// context's ids. The table name is one of the two above.
std::expected<void, std::string> create_count_context_table(
    db::Connection& db, std::string_view table, std::string_view state_word, std::string_view tag,
    std::int64_t collection, const search::ListingView& context);

// Which rows a counting gives: all of them, or one of the two kinds that
// connections to the same catalogue can count side by side. The filter
// keys' counts are sums over the context's clips: counted over shares of
// the context's ids (count_context_shares), they add up row by row to the
// counts over all of it. The families (sources, batches, cameras, library
// chips, tags, places, sense chips, camera markers) are counted over the
// whole context. The filter keys' rows, then the families', are all the
// rows, in order.
enum class CountShare { All, FilterKeys, Families };

// The context's ids in `shares` views (some empty when there are fewer ids),
// each id in one of them and each view's ids ascending; a view of no
// computed set comes back whole, as the one view.
std::vector<search::ListingView> count_context_shares(const search::ListingView& context,
                                                      std::size_t shares);

// The filter keys' rows of the shares added up: `more` has the same keys in
// the same order as `into`.
std::expected<std::vector<CountRow>, std::string> add_filter_key_counts(
    std::expected<std::vector<CountRow>, std::string> into,
    std::expected<std::vector<CountRow>, std::string> more);

// The caller holds the catalogue connection.
std::expected<std::vector<CountRow>, std::string> count_filters_in_context(
    db::Connection& db, const std::vector<std::string>& count_keys, std::string_view language,
    std::string_view state_word, std::string_view tag, std::int64_t collection,
    const search::ListingView& context, CountShare share = CountShare::All);

}  // namespace corvak::search
