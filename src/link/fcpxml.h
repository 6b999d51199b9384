#pragma once
// The FCPXML 1.10 document of an export: every copy an asset, every clip an
// event clip with its note, keywords, scenes, markers and defects, and every
// planned timeline a project whose spine lines up the clips' scenes.
#include <string>
#include <vector>

#include "link/klip.h"
#include "link/sozluk.h"

namespace corvak::link {

struct ProjectDocument {
  std::string text;
  std::vector<std::string> timelines;  // names, in the order written
};

ProjectDocument write_fcpxml(const LinkSelection& selection, const Sozluk& words);

}  // namespace corvak::link
