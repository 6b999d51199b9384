/*
 * Checks the XXH64 wrapper against known digests and against itself. Input fed in pieces must give
 * the digest of the whole, and finishing or copying a state must leave it usable for more input.
 */
#include "karma/karma.h"

#include <gtest/gtest.h>

#include <string>

namespace corvak {
namespace {

// Feeds the listed pieces and then whatever remains, so the sizes need not add up to the input,
// but they must not go past its end.
std::string digest_in_pieces(const std::string& input, std::initializer_list<size_t> pieces) {
  Xxh64State s;
  size_t at = 0;
  for (size_t n : pieces) {
    xxh64_update(s, std::string_view(input).substr(at, n));
    at += n;
  }
  xxh64_update(s, std::string_view(input).substr(at));
  return hex16(xxh64_finish(s));
}

TEST(Xxh64, PublishedDigests) {
  EXPECT_EQ(hex16(xxh64_finish(Xxh64State{})), "ef46db3751d8e999");
  EXPECT_EQ(hex16(xxh64_of("abc")), "44bc2cf5ad770999");
  EXPECT_EQ(hex16(xxh64_of("")), "ef46db3751d8e999");
}

TEST(Xxh64, PiecewiseFeedingMatchesOneShot) {
  std::string forty(40, '\0');
  // The factor 7 gives 40 different bytes, so a lost or swapped one changes the digest.
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<char>(i * 7 + 1);
  const std::string one_shot = hex16(xxh64_of(forty));
  // 1 + 31 fills the 32-byte buffer exactly across two pieces.
  EXPECT_EQ(digest_in_pieces(forty, {1, 31, 8}), one_shot);
  // Empty pieces must leave the state as it was.
  EXPECT_EQ(digest_in_pieces(forty, {0, 0, 40}), one_shot);
  // Just below, at and above one 32-byte block, two blocks, and three with 4 bytes over.
  for (size_t len : {31u, 32u, 33u, 64u, 100u}) {
    std::string s(len, 'x');
    EXPECT_EQ(digest_in_pieces(s, {3, 5, 7}), hex16(xxh64_of(s))) << len;
  }
}

TEST(Xxh64, FinishOnlyReadsTheState) {
  Xxh64State s;
  xxh64_update(s, std::string_view("ab"));
  const auto first = xxh64_finish(s);
  EXPECT_EQ(first, xxh64_finish(s));
  EXPECT_EQ(first, xxh64_of("ab"));
  // Goes on after two finishes, which must not have closed the state.
  xxh64_update(s, std::string_view("c"));
  EXPECT_EQ(xxh64_finish(s), xxh64_of("abc"));
}

TEST(Xxh64, StateIsPlainCopyableData) {
  static_assert(std::is_trivially_copyable_v<XXH64_state_t>);
  Xxh64State a;
  xxh64_update(a, std::string_view("abc"));
  Xxh64State b = a;  // a fork continues independently
  xxh64_update(b, std::string_view("d"));
  EXPECT_EQ(xxh64_finish(a), xxh64_of("abc"));
  EXPECT_EQ(xxh64_finish(b), xxh64_of("abcd"));
}

}  // namespace
}  // namespace corvak
