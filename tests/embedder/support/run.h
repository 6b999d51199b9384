#pragma once
// Runs corvak-embedder with a request script on stdin.
#include <sys/types.h>

#include <chrono>
#include <optional>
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

Outcome run_embedder(const std::vector<std::string>& args, const std::string& input,
                     const std::string& binary = EMBEDDER_BIN);

// corvak-embedder kept running, as the application keeps it: its input stays
// open between requests and each answer is read before the next is written.
// A read gives up after `limit`, so a helper that never answers fails the test
// instead of blocking it.
class LiveEmbedder {
 public:
  explicit LiveEmbedder(const std::vector<std::string>& args,
                        const std::string& binary = EMBEDDER_BIN);
  ~LiveEmbedder();
  LiveEmbedder(const LiveEmbedder&) = delete;
  LiveEmbedder& operator=(const LiveEmbedder&) = delete;

  bool send(const std::string& line);  // writes the line and its "\n"
  std::optional<std::string> read_line(std::chrono::seconds limit = std::chrono::seconds(120));
  int finish();  // closes the input and returns the exit status (-1 when killed)

 private:
  pid_t pid_ = -1;
  int in_ = -1;   // the helper's stdin
  int out_ = -1;  // the helper's stdout
  std::string pending_;
  int status_ = -1;
};

// A fresh folder under the temporary directory, removed at exit of the test.
std::string scratch_dir(const std::string& name);
std::string data_path(const std::string& relative);  // in the generated test data

}  // namespace corvak::embedder::testing
