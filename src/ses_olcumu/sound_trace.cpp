#include "ses_olcumu/sound_trace.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace corvak::ses_olcumu {

std::string olaylar_json(const std::vector<SoundEvent>& events) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : events) {
    nlohmann::ordered_json item;
    item["tur"] = e.tur;
    item["bas_ms"] = e.bas_ms;
    item["son_ms"] = e.son_ms;
    list.push_back(std::move(item));
  }
  // A kind that is not UTF-8 cannot be written; the stored list is then empty.
  try {
    return list.dump();
  } catch (const nlohmann::json::exception&) {
    return "[]";
  }
}

void sort_events(std::vector<SoundEvent>& events) {
  std::stable_sort(events.begin(), events.end(),
                   [](const SoundEvent& a, const SoundEvent& b) { return a.bas_ms < b.bas_ms; });
}

}  // namespace corvak::ses_olcumu
