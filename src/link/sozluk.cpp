/*
 * Reads the interface words from a JSON object through one table that ties each key to its member
 * and tells whether it is required.
 */
#include "link/sozluk.h"
#include "runtime/try.h"

#include <tuple>

namespace corvak::link {

std::expected<Sozluk, std::string> read_sozluk(const nlohmann::json& value) {
  if (!value.is_object()) return std::unexpected(std::string("sozluk: bir nesne bekleniyordu"));
  Sozluk words;
  // A missing optional key leaves the member empty. A key that is present must hold a string even
  // when optional, so null is refused.
  const auto text = [&](const char* key, std::string& into,
                        bool required) -> std::expected<void, std::string> {
    const auto it = value.find(key);
    if (it == value.end()) {
      if (required) return std::unexpected("sozluk: eksik alan " + std::string(key));
      return {};
    }
    if (!it->is_string()) return std::unexpected("sozluk: " + std::string(key) + " metin olmalı");
    into = it->get<std::string>();
    return {};
  };
  // The table's order decides which error is reported when several fields are wrong.
  for (auto [key, into, required] :
       {std::tuple{"secmeler", &words.secmeler, true}, std::tuple{"tumu", &words.tumu, true},
        std::tuple{"kayit", &words.kayit, false}, std::tuple{"liste", &words.liste, false},
        std::tuple{"odak_kacik", &words.odak_kacik, false},
        std::tuple{"sarsinti", &words.sarsinti, false}})
    CORVAK_TRY(text(key, *into, required));
  return words;
}

}  // namespace corvak::link
