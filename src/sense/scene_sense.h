#pragma once
// What the filter chips need of scene sense: the tagger's version (a clip's
// sense chips count only when it was tagged under it) and the subject list
// (one "sense_konu_<id>" chip per concept of the scene dictionary).
#include <string>
#include <string_view>
#include <vector>

#include "dil_kaydi/ui_language.h"
#include "sense/tagger_version.h"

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

// Tests put another in place; null restores the scene dictionary's.
void set_scene_sense(const SceneSense* sense);

const std::vector<SenseSubject>& sense_subjects();

// A fixed sense chip ("sense_ic", "sense_drone" …) or "sense_konu_<id>" of a
// subject of the list.
bool is_sense_chip_key(std::string_view key);

}  // namespace corvak::sense
