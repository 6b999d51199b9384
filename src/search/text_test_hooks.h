#pragma once
// Test-only commands of corvak-driver for the text engine and the text index,
// taken only with CORVAK_TEST_HOOKS=1 and answered one at a time in request
// order:
//   __model_boyutlari {"boyutlar": {"multilingual-e5-small/model.onnx": 1234, …}}
//       the sizes the model checks expect, by path under the models folder
//   __metin_motoru {"op": "passage", "metinler": ["…", …}   -> [[384 floats], …]
//   __metin_indeksi {}   one text index cycle now -> {"saklanan": n}
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace corvak::app {
class App;
}

namespace corvak::search {

// None when the name is not one of these commands.
std::optional<std::expected<nlohmann::json, std::string>> run_text_test_hook(
    app::App& app, std::string_view name, const nlohmann::json& args);

}  // namespace corvak::search
