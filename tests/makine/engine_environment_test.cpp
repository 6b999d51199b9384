// An engine's environment slot: what a test sets is used, and what it leaves
// empty is the real program lookup and power reading.
#include "makine/engine_environment.h"

#include <gtest/gtest.h>

#include "guc/power_state.h"
#include "surec/programs.h"

namespace corvak::makine {
namespace {

TEST(EngineEnvironment, EmptyMembersFallBackToTheRealOnes) {
  EngineEnvironmentSlot slot;
  const EngineEnvironment real = slot.current();
  ASSERT_TRUE(real.program && real.power_pressure);
  EXPECT_EQ(real.program(), embedder_program_path());
  EXPECT_EQ(real.power_pressure(), power_pressure().has_value());

  slot.set({[] { return std::optional<std::string>("/sahte/corvak-embedder"); }, {}});
  const EngineEnvironment mixed = slot.current();
  EXPECT_EQ(mixed.program(), std::optional<std::string>("/sahte/corvak-embedder"));
  EXPECT_EQ(mixed.power_pressure(), power_pressure().has_value());

  slot.set({{}, [] { return true; }});
  const EngineEnvironment braked = slot.current();
  EXPECT_EQ(braked.program(), embedder_program_path());
  EXPECT_TRUE(braked.power_pressure());

  slot.set({});
  EXPECT_EQ(slot.current().program(), embedder_program_path());
}

}  // namespace
}  // namespace corvak::makine
