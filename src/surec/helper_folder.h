#pragma once
// The test driver's helper switch: a folder the helper lookup tries before
// all others, so a test can stand in for an outside program or take it away.
#include <filesystem>

namespace corvak {
inline namespace surec {

// Set once, before the first lookup.
void set_test_helper_folder(std::filesystem::path folder);

}  // namespace surec
}  // namespace corvak
