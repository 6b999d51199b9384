#pragma once
// Two process-wide counters of the search engine. They sit in the machine
// layer because the data writers and the text-vector cache read them as well
// as the search.
//
// `search_data_generation`: every writer of searchable catalogue data
// (moments and their text vectors, transcript corrections, files leaving the
// library, clearing the library) raises it after its write; caches built from
// that data are used only while their stamp equals it.
//
// The search generation: every new search (and the release of a search)
// moves it; a running search whose value differs has been superseded and
// stops at its next check with "iptal".
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "runtime/error.h"

namespace corvak::makine {

inline constexpr const char* kSuperseded = "iptal";

std::atomic<std::uint64_t>& search_data_generation();
void raise_search_data_generation();

std::atomic<std::uint64_t>& search_generation();

// The search generation together with the value one search holds.
struct SupersedeToken {
  const std::atomic<std::uint64_t>* generation = nullptr;
  std::uint64_t held = 0;
  bool superseded() const { return generation != nullptr && generation->load() != held; }
};
// Moves the search generation on and answers the new search's token.
SupersedeToken begin_search_generation();

// Cancelled ("iptal") when a token is given and its search was superseded.
runtime::Expected<void> supersede_test(const std::optional<SupersedeToken>& token);

}  // namespace corvak::makine
