#pragma once
// A text model folder with stand-in model files whose sizes the model check
// accepts, and the fake text engine of tests/fixtures as corvak-embedder.
#include <filesystem>
#include <string>
#include <vector>

#include "makine/engines.h"
#include "makine/machine_clock.h"
#include "makine/models.h"
#include "metin_motoru/metin_motoru.h"
#include "support/temp_home.h"
#include "support/test_paths.h"

namespace corvak::testing {

inline const std::string kFakeTextEngine =
    CORVAK_SOURCE_DIR + "/tests/fixtures/metin_motoru/fake_text_engine.py";

inline std::filesystem::path text_model_folder() { return makine::text_model_dir(); }

inline void install_text_model() {
  std::filesystem::create_directories(text_model_folder());
  std::vector<std::pair<std::string, makine::SourceFacts>> table;
  for (const auto& s : makine::text_model_sources(text_model_folder())) {
    write_file(s.hedef, "model");
    table.push_back({s.url, {5, std::nullopt}});
  }
  makine::set_model_source_table_for_tests(table);
}

// The fake as the engine, and the machine's control of it as start-up's
// wiring installs it (the idle closers and the stop reach the fake).
inline void use_fake_text_engine() {
  metin_motoru::set_text_engine_environment(
      {[] { return std::optional<std::string>(kFakeTextEngine); }, [] { return false; }});
  makine::set_text_engine_control(metin_motoru::text_engine_control());
}

// The fake's behaviour, one JSON line per start.
inline void text_engine_plan(const std::string& lines) {
  write_file(text_model_folder() / "davranis", lines);
}

inline std::size_t text_engine_starts() {
  const std::string text = read_file(text_model_folder() / "starts");
  std::size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

inline void end_text_engine_test() {
  metin_motoru::reset_text_engine_for_tests();
  makine::set_text_engine_control({});
  makine::reset_clocks();
  makine::set_model_source_table_for_tests({});
}

class TextEngineHomeTest : public HomeTest {
 protected:
  void SetUp() override {
    metin_motoru::reset_text_engine_for_tests();
    install_text_model();
    use_fake_text_engine();
  }
  void TearDown() override { end_text_engine_test(); }

  static std::filesystem::path folder() { return text_model_folder(); }
  static void install_model() { install_text_model(); }
  static void plan(const std::string& lines) { text_engine_plan(lines); }
  static std::size_t starts() { return text_engine_starts(); }
  static std::string requests() { return read_file(folder() / "requests"); }
};

}  // namespace corvak::testing
