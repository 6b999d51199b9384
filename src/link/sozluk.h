#pragma once
// The words of the interface language that an export writes into a project:
// timeline names, the recording keyword and the defect marker names.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace corvak::link {

struct Sozluk {
  std::string secmeler;    // "Selects"
  std::string tumu;        // "All"
  std::string kayit;       // "Recording"
  std::string liste;       // "Shot list"
  std::string odak_kacik;  // "Out of focus"
  std::string sarsinti;    // "Camera shake"
};

// `secmeler` and `tumu` are required, the others default to ""; unknown
// keys are ignored. Repeated keys are refused by the strict reader before.
std::expected<Sozluk, std::string> read_sozluk(const nlohmann::json& value);

}  // namespace corvak::link
