#pragma once
// The tiny visual model the tests make, made here from the same scripts so a
// benchmark tree without tests has it too; nothing is downloaded.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "makine/models.h"

namespace corvak::bench {

// Makes the model in `made` once and copies it into the visual model folder.
inline bool install_tiny_visual_model(const std::filesystem::path& made,
                                      const std::string& source) {
  namespace fs = std::filesystem;
  if (!fs::exists(made / "vision.onnx")) {
    const std::string command =
        "/usr/bin/python3 '" + source + "/tests/embedder/tokenizer/make_tokenizers.py' '" +
        (made / "tokenizers").string() + "' > /dev/null && /usr/bin/python3 '" + source +
        "/tests/support/make_visual_model.py' '" + made.string() + "' '" +
        (made / "tokenizers").string() + "' > /dev/null";
    if (std::system(command.c_str()) != 0) return false;
  }
  std::error_code ec;
  fs::create_directories(makine::visual_model_dir(), ec);
  for (const char* name : {"vision.onnx", "text.onnx", "tokenizer.json", "manifest.json"}) {
    fs::copy_file(made / name, makine::visual_model_dir() / name,
                  fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace corvak::bench
