#pragma once
// E5 text mode: 384-dimensional unit vectors of query and passage texts.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "ort.h"
#include "tokenizer/tokenizer.h"

namespace corvak::embedder {

inline constexpr size_t kE5Dim = 384;
inline constexpr size_t kE5MaxTokens = 512;

struct E5Model {
  embedder::tokenizer::Tokenizer tokenizer;
  std::unique_ptr<ort::Session> session;
  bool has_token_type_ids = false;
};

// Loads folder/tokenizer.json and folder/model.onnx and checks the model's interface.
std::expected<E5Model, std::string> load_e5_model(const std::string& folder);

// Mean of the hidden-state rows under the mask, scaled to unit length.
std::expected<std::vector<float>, std::string> pool_e5_hidden_state(std::span<const int64_t> shape,
                                                                    std::span<const float> data,
                                                                    std::span<const int64_t> mask);

const ort::NamedOutput* find_last_hidden_state(const std::vector<ort::NamedOutput>& outputs);
bool is_last_hidden_state_name(const std::vector<std::string>& outputs);
bool is_token_type_ids_name(const std::vector<std::string>& inputs);

struct E5Vector {
  std::vector<float> vec;
  bool truncated = false;
};
// One `query` or `passage` text: the op word, ": " and the text, embedded.
std::expected<E5Vector, std::string> embed_e5(E5Model& model, const std::string& op,
                                              const std::string& text);

std::expected<void, std::string> run_e5_mode(const std::string& folder);

}  // namespace corvak::embedder
