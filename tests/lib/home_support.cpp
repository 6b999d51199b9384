// Every test of this folder runs with HOME and the XDG folders in a
// temporary folder: the log, the panic marker and the data folder never
// reach the real home.
#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {
class TempHomeEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<corvak::testing::TempHome>(); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<corvak::testing::TempHome> home_;
};

const auto* const kHome = ::testing::AddGlobalTestEnvironment(new TempHomeEnvironment);
}  // namespace
