#pragma once
// The pieces a tokenizer.json file is made of, each built from its JSON object.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::embedder::tokenizer {

using Json = nlohmann::json;

// A stretch of text on its way to the model; `at_start` tells whether it
// begins at the very start of the input (some pre-tokenizers care).
struct Piece {
  std::string text;
  bool at_start = false;
};

struct Token {
  uint32_t id;
  std::string text;
};

class Normalizer {
 public:
  virtual ~Normalizer() = default;
  virtual std::expected<void, std::string> normalize(std::string& text) const = 0;
};

class PreTokenizer {
 public:
  virtual ~PreTokenizer() = default;
  virtual std::expected<void, std::string> split(std::vector<Piece>& pieces) const = 0;
};

class Model {
 public:
  virtual ~Model() = default;
  virtual std::expected<void, std::string> tokenize(std::string_view piece,
                                                    std::vector<Token>& out) const = 0;
  virtual std::optional<uint32_t> token_to_id(std::string_view token) const = 0;
};

class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  virtual size_t added_tokens() const = 0;  // for one sequence
  // Wraps one sequence (ids, type ids, tokens) in the special tokens.
  virtual void process(std::vector<uint32_t>& ids, std::vector<uint32_t>& type_ids,
                       std::vector<std::string>& tokens) const = 0;
};

// Each returns nullptr for a JSON null; an unknown type is an error.
std::expected<std::unique_ptr<Normalizer>, std::string> make_normalizer(const Json& j);
std::expected<std::unique_ptr<PreTokenizer>, std::string> make_pre_tokenizer(const Json& j);
std::expected<std::unique_ptr<Model>, std::string> make_model(const Json& j);
std::expected<std::unique_ptr<PostProcessor>, std::string> make_post_processor(const Json& j);

// Splits `text` at [start, end) matches according to a split behaviour
// ("Removed", "Isolated", "MergedWithPrevious", "MergedWithNext", "Contiguous").
enum class SplitBehavior { Removed, Isolated, MergedWithPrevious, MergedWithNext, Contiguous };
std::expected<SplitBehavior, std::string> parse_split_behavior(const std::string& name);
using Span = std::pair<size_t, size_t>;
std::vector<Piece> split_by_matches(const Piece& piece, const std::vector<Span>& matches,
                                    SplitBehavior behavior, bool invert = false);

// Builds every element of a JSON list with `make`, leaving out nulls.
template <class T, class Make>
std::expected<std::vector<std::unique_ptr<T>>, std::string> make_each(const Json& list, Make make) {
  std::vector<std::unique_ptr<T>> parts;
  for (const Json& item : list) {
    auto part = make(item);
    if (!part) return std::unexpected(part.error());
    if (*part) parts.push_back(std::move(*part));
  }
  return parts;
}

// UTF-8 helpers.
size_t utf8_length(unsigned char lead);  // 1 for a stray byte
std::vector<char32_t> decode_utf8(std::string_view s);
void append_utf8(std::string& out, char32_t c);

}  // namespace corvak::embedder::tokenizer
