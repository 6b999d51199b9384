/*
 * Checks that the rows still waiting in a queue are reordered so that ids on a shared priority
 * list come first, in the order of that list. Each case sets the list, sorts a fresh copy of the
 * same rows from a given index and compares the outcome as text. The list is shared by all users
 * in the process, so the fixture empties it around each test.
 */
#include "sense/front_of_queue.h"

#include <gtest/gtest.h>

namespace corvak::sense {
namespace {

// The tag tells apart two rows with the same id, so a swap between them would show in the text.
struct Row {
  std::int64_t id;
  char tag;
};

std::string ids_of(const std::vector<Row>& rows) {
  std::string out;
  for (const auto& r : rows) out += std::to_string(r.id) + std::string(1, r.tag) + " ";
  return out;
}

class PriorityClipsFirst : public ::testing::Test {
 protected:
  void SetUp() override { set(std::vector<std::int64_t>{}); }
  void TearDown() override { set(std::vector<std::int64_t>{}); }
  // The object returned by lock() lives until the end of the statement, so the lock covers the
  // whole assignment.
  static void set(const std::vector<std::int64_t>& ids) { **front_of_queue().lock() = ids; }
};

TEST_F(PriorityClipsFirst, OnlyTheRemainingCandidatesMoveAndTheRestKeepTheirOrder) {
  struct Case {
    std::vector<std::int64_t> list;
    std::size_t next;
    std::string want;
  };
  // Rows 1..5, with a repeated id (4) to show the sort is stable.
  const std::vector<Row> rows = {{1, 'a'}, {2, 'a'}, {4, 'a'}, {3, 'a'}, {4, 'b'}, {5, 'a'}};
  const std::vector<Case> cases = {
      {{}, 0, "1a 2a 4a 3a 4b 5a "},
      {{5}, 0, "5a 1a 2a 4a 3a 4b "},
      {{5, 3}, 0, "5a 3a 1a 2a 4a 4b "},
      {{4, 99}, 0, "4a 4b 1a 2a 3a 5a "},
      // Clips already handled stay where they are.
      {{1, 5}, 2, "1a 2a 5a 4a 3a 4b "},
      // One candidate left: nothing to order.
      {{1}, 5, "1a 2a 4a 3a 4b 5a "},
      {{1}, 6, "1a 2a 4a 3a 4b 5a "},
      {{7, 8}, 0, "1a 2a 4a 3a 4b 5a "},
  };
  for (const auto& c : cases) {
    set(c.list);
    auto sorted = rows;
    put_priority_clips_first(sorted, c.next, [](const Row& r) { return r.id; });
    EXPECT_EQ(ids_of(sorted), c.want) << ::testing::PrintToString(c.list) << " from " << c.next;
  }
}

}  // namespace
}  // namespace corvak::sense
