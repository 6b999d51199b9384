#pragma once
// What the filter chips need of scene sense: the tagger's version (a clip's
// sense chips count only when it was tagged under it) and the subject list.
// Until the scene-sense tagger is built the stand-in knows no subjects and a
// version no stored tagging carries, so sense chips match nothing.
#include <string>
#include <vector>

#include "dil_kaydi/ui_language.h"

namespace corvak::sense {

struct SenseSubject {
  std::string key;
  LocalizedLabel label;
};

class SceneSense {
 public:
  virtual ~SceneSense() = default;
  virtual std::string tagger_version() const = 0;
  // Built once per process on first use.
  virtual const std::vector<SenseSubject>& subjects() const = 0;
};

// Null restores the stand-in.
void set_scene_sense(const SceneSense* sense);

std::string sense_tagger_version();
const std::vector<SenseSubject>& sense_subjects();

}  // namespace corvak::sense
