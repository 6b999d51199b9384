#pragma once
// The clean-up panel's rejection of extra copies and empty files, and the
// copies of a clip across volumes, ranked as the copy to keep.
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "kopya/duplicates.h"

namespace corvak::kopya {

// {grup, ids}: extra copies after the byte check, empty files without one.
std::expected<nlohmann::ordered_json, std::string> reject_extra_copies(
    Guarded<db::Connection>& catalogue, const Ids& ids, const ProgressSink& progress);

// One {row, birim, tur} per live id: local copies first, cards and network
// shares last, each half by keep priority.
std::expected<nlohmann::ordered_json, std::string> copy_locations(
    Guarded<db::Connection>& catalogue, const Ids& ids);

}  // namespace corvak::kopya
