#include "sense/scene_sense.h"

#include <atomic>

namespace corvak::sense {
namespace {

class NoSceneSense final : public SceneSense {
 public:
  // No tagging is ever stored under this version.
  std::string tagger_version() const override { return "yok"; }
  const std::vector<SenseSubject>& subjects() const override {
    static const std::vector<SenseSubject> none;
    return none;
  }
};

const NoSceneSense g_none;
std::atomic<const SceneSense*> g_sense{nullptr};

const SceneSense& current() {
  const SceneSense* s = g_sense.load();
  return s ? *s : g_none;
}

}  // namespace

void set_scene_sense(const SceneSense* sense) { g_sense.store(sense); }
std::string sense_tagger_version() { return current().tagger_version(); }
const std::vector<SenseSubject>& sense_subjects() { return current().subjects(); }

}  // namespace corvak::sense
