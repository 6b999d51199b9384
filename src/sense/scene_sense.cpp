#include "sense/scene_sense.h"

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

}  // namespace corvak::sense
