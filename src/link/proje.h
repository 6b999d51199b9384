#pragma once
// A project for an editing application added to a delivery folder: the
// gathered clips, optionally with the vertical ones cloned into a folder of
// their own, written as FCPXML, XMEML, or FCPXML with a metadata sheet.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection_access.h"
#include "link/klip.h"
#include "link/sozluk.h"

namespace corvak::link {

enum class ProjectFormat { Fcpxml, Xmeml, Resolve };
std::expected<ProjectFormat, std::string> project_format(std::string_view text);

// '/', ':', '\', '"', '*', '<', '>', '?', '|' and control characters as '-'
// (what exFAT, FAT and Windows refuse), trimmed, no leading or trailing dots,
// at most 80 characters, "_" after a device name Windows reserves; "Corvak"
// when nothing is left.
std::string safe_project_name(std::string_view text);

struct ShortsResult {
  std::string klasor;
  std::int64_t adet = 0;
  std::int64_t baglanamayan = 0;
};

struct LinkResult {
  std::string yol;
  std::int64_t klip = 0;
  std::int64_t sahne = 0;
  std::int64_t dizgi = 0;
  std::int64_t atlanan = 0;
  std::int64_t liste_eksik = 0;
  std::optional<ShortsResult> kisalar;
  // Every file written into the target (not part of the answer).
  std::vector<std::filesystem::path> written;
};
nlohmann::ordered_json to_json(const LinkResult& result);

struct LinkFailure {
  enum class Kind { NoClips, Write } kind = Kind::NoClips;
  std::string error;  // the file-system error of a write failure
};

std::expected<LinkResult, LinkFailure> write_project_files(const LinkSelection& selection,
                                                           const std::filesystem::path& hedef,
                                                           ProjectFormat format,
                                                           const Sozluk& words);
std::expected<LinkResult, LinkFailure> write_link_project(
    const LinkSelection& selection, const std::filesystem::path& hedef, ProjectFormat format,
    const Sozluk& words, const std::optional<std::string>& kisalar);
// The command's error text; a write failure is logged first.
std::string report_link_failure(const LinkFailure& failure);
// Shot lists with at least one of the ids and at least one id outside them.
std::int64_t incomplete_shot_lists(const LinkSelection& selection,
                                   const std::vector<std::int64_t>& ids);

// The clips of the ids read from the catalogue, with their copies looked at
// outside the lock (a clip whose copy is missing is skipped): an error names
// the first volume of a copy that did not answer. `catalogue` runs its body
// under the catalogue lock.
std::expected<LinkSelection, std::string> select_link_clips(const db::ConnectionAccess& catalogue,
                                                            const std::vector<std::int64_t>& ids,
                                                            std::string_view name);

struct LinkRequest {
  std::vector<std::int64_t> ids;
  std::string hedef;
  std::string proje;
  std::string bicim;
  Sozluk sozluk;
  std::optional<std::string> kisalar;
};
// The whole export; `catalogue` runs its body under the catalogue lock. Every
// look at the folder and the copies is a watched call (platform/volume_call.h):
// a volume that does not answer ends the export with an error naming it.
std::expected<LinkResult, std::string> prepare_link_project(const db::ConnectionAccess& catalogue,
                                                            const LinkRequest& request);

}  // namespace corvak::link
