// The speech commands when another holder broke the catalogue lock: the
// page's two language readings still answer, every other command (the
// transcript ones too) says why it cannot.
#include <gtest/gtest.h>

#include "lib/lib_test_support.h"
#include "support/catalogue_state.h"
#include "transcribe/languages.h"

namespace corvak {
namespace {

using lib::testing::call_command;
using nlohmann::json;

class PoisonedLanguageCommandsTest : public testing::CatalogueStateTest {};

TEST_F(PoisonedLanguageCommandsTest, ReadingsFallBackOthersFail) {
  // The expected language code is read while the lock still works, so the comparisons below do not
  // depend on how this call behaves afterwards.
  const std::string ui = transcribe::interface_speech_code();
  poison_catalogue_lock();
  EXPECT_EQ(call_command(app_, "speech_languages").value_or(nullptr), json::array({ui}));
  // A failed call would turn into JSON null through value_or, which differs from an empty array,
  // so an error cannot pass as "nothing heard".
  EXPECT_EQ(call_command(app_, "heard_speech_languages").value_or(nullptr), json::array());
  // The loader gives a usable choice instead of an error: the interface language alone, with the
  // second field true.
  EXPECT_EQ(transcribe::load_speech_languages(*state_),
            (transcribe::SpeechLanguageChoice{{ui}, true}));
  const std::pair<const char*, json> failing[] = {
      {"set_speech_languages", {{"diller", {"de"}}}},
      {"speech_language_rule", json::object()},
      {"set_speech_auto_detect", {{"acik", true}}},
      {"speech_retranscribe", json::object()},
      {"ocr_language_mismatch", json::object()},
      {"ocr_reread", json::object()},
      {"eski_transkript_sayisi", json::object()},
      {"eski_transkriptleri_yenile", json::object()},
      {"klip_konusmasi", {{"fileId", 1}}},
      {"konusma_duzelt", {{"fileId", 1}, {"ms", 0}, {"metin", "a"}}},
      {"konusma_disa_kaydet", {{"fileId", 1}, {"bicim", "srt"}}},
  };
  for (const auto& [name, args] : failing) {
    auto answer = call_command(app_, name, args);
    // The assertion ends the whole test at the first command that answers, because error() may
    // only be read on a result that holds no value.
    ASSERT_FALSE(answer.has_value()) << name;
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside") << name;
  }
}

}  // namespace
}  // namespace corvak
