#pragma once
// Oniguruma patterns, as tokenizer.json files write them.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvak::embedder::tokenizer {

class Regex {
 public:
  static std::expected<std::shared_ptr<const Regex>, std::string> compile(
      const std::string& pattern);
  ~Regex();
  // Every non-overlapping match, left to right; an empty match moves the
  // search on by one character.
  std::vector<std::pair<size_t, size_t>> find_all(std::string_view text) const;

 private:
  Regex() = default;
  void* regex_ = nullptr;
};

// Matches of a plain string (no pattern syntax).
std::vector<std::pair<size_t, size_t>> find_literal(std::string_view text, std::string_view needle);

}  // namespace corvak::embedder::tokenizer
