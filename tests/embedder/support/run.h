#pragma once
// Runs corvak-embedder with a request script on stdin.
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/test_paths.h"

// The program under test and its made-up models, in the build tree.
#define EMBEDDER_BIN (CORVAK_BINARY_DIR + "/bin/corvak-embedder")
#define EMBEDDER_TEST_DATA (CORVAK_BINARY_DIR + "/tests/embedder-data")

namespace corvak::embedder::testing {

struct Outcome {
  int status = -1;
  std::vector<std::string> lines;  // stdout, one entry per line
  std::string err;                 // stderr
  nlohmann::json answer(size_t i) const { return nlohmann::json::parse(lines.at(i)); }
};

Outcome run_embedder(const std::vector<std::string>& args, const std::string& input, const std::string& binary = EMBEDDER_BIN);

// A fresh folder under the temporary directory, removed at exit of the test.
std::string scratch_dir(const std::string& name);
std::string data_path(const std::string& relative);  // in the generated test data

}  // namespace corvak::embedder::testing
