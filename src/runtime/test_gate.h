#pragma once
// A file a test makes to hold a job at a given moment: the job says it got
// there (a file of the gate's name with ".reached" beside it) and waits while
// the gate is there, a minute at most. Only the test driver sets gates.
#include <filesystem>

namespace corvak::runtime {

void wait_at_test_gate(const std::filesystem::path& gate);

}  // namespace corvak::runtime
