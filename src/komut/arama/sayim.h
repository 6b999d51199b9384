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

// Which rows a counting gives: all of them, or one of three parts that
// connections to the same catalogue can count side by side. The first
// part's rows, then the middle's, then the last's are all the rows, in
// order. The first and middle parts count filter keys only; the last
// counts the remaining keys and the chip families besides.
enum class CountShare { All, First, Middle, Last };
// Where the middle part's filter keys begin and where the last part's
// begin: about equal work for the first and the last part, less for the
// middle, which runs after a share of the evidence.
inline constexpr std::size_t kMiddlePartKeys = 28;
inline constexpr std::size_t kLastPartKeys = 36;

// The caller holds the catalogue connection.
std::expected<std::vector<CountRow>, std::string> count_filters_in_context(
    db::Connection& db, const std::vector<std::string>& count_keys, std::string_view language,
    std::string_view state_word, std::string_view tag, std::int64_t collection,
    const db::ListingView& context, CountShare share = CountShare::All);

}  // namespace corvak::komut
