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

#include "db/listing.h"
#include "db/sqlite.h"
#include "search/facets.h"

namespace corvak::komut {

using CountRow = search::FilterChip;

// Creates the temp table if needed, empties it and fills it with the
// context's ids. The table name is one of the two above.
std::expected<void, std::string> create_count_context_table(db::Connection& db,
                                                            std::string_view table,
                                                            std::string_view state_word,
                                                            std::string_view tag,
                                                            std::int64_t collection,
                                                            const db::ListingView& context);

// Which rows a counting gives: all of them, or one of two halves that two
// connections to the same catalogue can count side by side. The first
// half's rows followed by the second half's are all the rows, in order.
enum class CountShare { All, FirstHalf, SecondHalf };
// How many of the counted filter keys the first half counts: about half of
// the work, the second half counting the chip families besides.
inline constexpr std::size_t kFirstHalfKeys = 32;

// The caller holds the catalogue connection.
std::expected<std::vector<CountRow>, std::string> count_filters_in_context(
    db::Connection& db, const std::vector<std::string>& count_keys, std::string_view language,
    std::string_view state_word, std::string_view tag, std::int64_t collection,
    const db::ListingView& context, CountShare share = CountShare::All);

}  // namespace corvak::komut
