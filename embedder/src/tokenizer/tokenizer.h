#pragma once
// A tokenizer for tokenizer.json files: the normalisers, pre-tokenizers,
// Unigram and BPE models and post-processors that our embedding models use,
// with truncation and padding. Only ids, type ids and the mask come out.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::embedder::tokenizer {

struct Encoding {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> type_ids;
  std::vector<uint32_t> attention_mask;
  std::vector<std::string> tokens;
  // What truncation cut off, in pieces of at most the kept length.
  std::vector<std::vector<uint32_t>> overflowing;
};

struct Truncation {
  size_t max_length = 512;  // special tokens counted
  size_t stride = 0;
  bool cut_left = false;  // false: tokens are cut at the right end
};

struct Padding {
  std::optional<size_t>
      fixed_length;  // nullopt: pad to the longest of the batch (one text: nothing)
  size_t pad_to_multiple_of = 0;
  bool pad_left = false;
  uint32_t pad_id = 0;
  uint32_t pad_type_id = 0;
  std::string pad_token = "[PAD]";
};

struct Parts;  // normaliser, pre-tokenizer, model and post-processor

class Tokenizer {
 public:
  static std::expected<Tokenizer, std::string> from_file(const std::filesystem::path& file);
  static std::expected<Tokenizer, std::string> from_json(std::string_view text);

  Tokenizer(Tokenizer&&) noexcept;
  Tokenizer& operator=(Tokenizer&&) noexcept;
  ~Tokenizer();

  // Longest-first truncation of one text; fails when max_length leaves no room
  // beside the post-processor's special tokens.
  std::expected<void, std::string> set_truncation(std::optional<Truncation> truncation);
  const std::optional<Truncation>& truncation() const { return truncation_; }

  std::expected<Encoding, std::string> encode(std::string_view text,
                                              bool add_special_tokens = true) const;

  std::optional<uint32_t> token_to_id(std::string_view token) const;

 private:
  Tokenizer();
  std::unique_ptr<Parts> parts_;
  std::optional<Truncation> truncation_;
  std::optional<Padding> padding_;
};

}  // namespace corvak::embedder::tokenizer
