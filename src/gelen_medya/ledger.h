#pragma once
// The incoming-media ledger: the watched folders, the video files already
// known below them with the signature they had when accepted, and the
// candidates waiting for the user. The watcher thread alone owns it; on disk
// it is gelen-medya.json in the data folder, rewritten whole after a change.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/incoming_media.h"
#include "runtime/json_fields.h"

namespace corvak::gelen_medya {

inline constexpr const char* kLedgerFileName = "gelen-medya.json";

// A file's size and modification second.
struct Imza {
  std::uint64_t boyut = 0;
  std::int64_t mtime = 0;
  bool operator==(const Imza&) const = default;
};

// JSON with the members in their declared order.
CORVAK_JSON_WRITER(app::Kaynak, yol, eklendi)
CORVAK_JSON_WRITER(Imza, boyut, mtime)
CORVAK_JSON_WRITER(app::Aday, yol, kaynak, boyut, mtime, bulundu)

struct Defter {
  std::uint8_t surum = 1;
  std::vector<app::Kaynak> kaynaklar;
  std::unordered_map<std::string, Imza> bilinen;
  std::unordered_map<std::string, app::Aday> adaylar;
  bool operator==(const Defter&) const = default;
};

std::filesystem::path incoming_ledger_path(const std::filesystem::path& data_folder);

// The ledger in the file; an empty one when the file is missing. A file that
// cannot be read as a ledger is kept aside as gelen-medya.json.bozuk-<secs>
// (with a log line), so a torn write never silently costs every watched folder.
Defter load_incoming_ledger(const std::filesystem::path& ledger);
// The ledger read from bytes; none for anything but a valid ledger.
std::optional<Defter> parse_incoming_ledger(std::string_view bytes);

// Compact JSON with the keys in their fixed order.
std::string serialize_incoming_ledger(const Defter& defter);
// Writes the .tmp file beside the ledger, flushes it to the medium and
// renames it over the ledger; a failure is logged and the file left as it was.
bool save_incoming_ledger(const std::filesystem::path& ledger, const Defter& defter);

nlohmann::ordered_json incoming_source_json(const app::Kaynak& kaynak);
nlohmann::ordered_json incoming_sources_json(const std::vector<app::Kaynak>& kaynaklar);
nlohmann::ordered_json incoming_candidate_json(const app::Aday& aday);

}  // namespace corvak::gelen_medya

// The incoming-media types live in app/ (the state holds their channel), so
// the JSON library, which looks for a writer in the type's namespace, is
// pointed at the ledger's.
namespace nlohmann {
template <>
struct adl_serializer<corvak::app::Kaynak> {
  template <typename BasicJsonType>
  static void to_json(BasicJsonType& j, const corvak::app::Kaynak& value) {
    corvak::gelen_medya::to_json(j, value);
  }
};
template <>
struct adl_serializer<corvak::app::Aday> {
  template <typename BasicJsonType>
  static void to_json(BasicJsonType& j, const corvak::app::Aday& value) {
    corvak::gelen_medya::to_json(j, value);
  }
};
}  // namespace nlohmann
