#pragma once
// Model-folder mode: an image encoder and a text encoder described by manifest.json.
#include <array>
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

struct Manifest {
  std::string vision_file, text_file, tokenizer_file, vision_input;
  std::string vision_output;
  std::string text_input_ids;
  std::string text_attention_mask;
  std::string text_output;
  uint32_t image_size = 224;
  std::array<float, 3> mean{0.48145466f, 0.4578275f, 0.40821073f};
  std::array<float, 3> std{0.26862954f, 0.26130258f, 0.27577711f};
  uint32_t text_pad_to = 0;
  bool text_mean_pool = false;
};

// The manifest from its JSON text; the error is the reader's message.
std::expected<Manifest, std::string> parse_manifest(std::string_view text);

std::expected<std::string, std::string> pick_output_name(
    const std::vector<ort::NamedOutput>& outputs, const std::string& configured);
std::vector<float> first_row_values(std::span<const int64_t> shape, std::span<const float> data);

std::expected<void, std::string> run_folder_mode(const std::string& folder);

}  // namespace corvak::embedder
