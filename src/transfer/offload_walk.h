#pragma once
// The files an offload takes from one source root: the whole tree without
// the system's folders and files, or the chosen files with their companions.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "transfer/source_files.h"

namespace corvak::transfer {

// One failed or left-out entry of a transfer, as the page lists it.
struct DetailRow {
  std::string yol;
  std::string neden;
  std::map<std::string, std::string> degerler;
  std::optional<std::string> ek;
};
nlohmann::ordered_json detail_row_json(const DetailRow& row);

// The path itself resolved when it exists; else the nearest ancestor that
// resolves, joined with the rest; else the path unchanged.
std::filesystem::path canonicalize_lenient(const std::filesystem::path& path);

// Never fails: what cannot be read becomes a row and the walk goes on.
std::vector<std::string> walk_offload_source(const AktarimKoku& root, std::vector<DetailRow>& rows);

// Every root in order, each root's files in the walk's order.
std::vector<std::string> offload_files_of_roots(const std::vector<AktarimKoku>& roots,
                                                std::vector<DetailRow>& rows);

}  // namespace corvak::transfer
