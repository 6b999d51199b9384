/*
 * Supplies the tagger version and the subject list, and decides whether a chip key belongs to
 * scene sense. The free functions go through one atomic pointer: null selects the built-in
 * dictionary object, anything else a replacement that is not owned here and must outlive its use.
 */
#include "sense/scene_sense.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "makine/candidates.h"
#include "sense/sahne.h"

namespace corvak::sense {
namespace {

class DictionarySense final : public SceneSense {
 public:
  std::string tagger_version() const override {
    return sense_tagger_version(makine::visual_model_id());
  }
  const std::vector<SenseSubject>& subjects() const override {
    // The static's initialiser runs once even when threads race for it, so callers may keep the
    // returned reference.
    static const std::vector<SenseSubject> list = [] {
      std::vector<SenseSubject> out;
      for (const auto& c : scene_concepts()) {
        SenseSubject s{c.kimlik, {}};
        for (std::size_t i = 0; i < kUiLanguageCount; ++i) s.label.texts[i] = c.names[i];
        out.push_back(std::move(s));
      }
      return out;
    }();
    return list;
  }
};

const DictionarySense g_dictionary;
std::atomic<const SceneSense*> g_sense{nullptr};

const SceneSense& current() {
  const SceneSense* s = g_sense.load();
  return s ? *s : g_dictionary;
}

}  // namespace

void set_scene_sense(const SceneSense* sense) { g_sense.store(sense); }
std::string sense_tagger_version() { return current().tagger_version(); }
const std::vector<SenseSubject>& sense_subjects() { return current().subjects(); }

bool is_sense_chip_key(std::string_view key) {
  using namespace std::string_view_literals;
  constexpr std::array kFixedSenseChips = {"sense_ic"sv,    "sense_dis"sv,   "sense_yarim"sv,
                                           "sense_yakin"sv, "sense_genis"sv, "sense_drone"sv,
                                           "sense_selfie"sv};
  if (std::ranges::find(kFixedSenseChips, key) != kFixedSenseChips.end()) return true;
  constexpr std::string_view kSubject = "sense_konu_";
  if (!key.starts_with(kSubject)) return false;
  // What follows the prefix must equal a subject's key exactly: "sense_konu_x" is looked up as
  // "x", and an unknown id makes the answer false.
  const std::string_view subject = key.substr(kSubject.size());
  return std::ranges::any_of(sense_subjects(),
                             [&](const SenseSubject& s) { return s.key == subject; });
}

}  // namespace corvak::sense
