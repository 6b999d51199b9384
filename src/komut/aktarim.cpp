// Offload, import, the transfer queue and half-done transfers.
#include <array>

#include "komut/yarim_aktarim.h"

#include "db/sqlite.h"
#include "lib/app_state.h"
#include "lib/command_args.h"
#include "lib/command_groups.h"
#include "transfer/offload_walk.h"
#include "transfer/source_files.h"

namespace corvak::lib {
namespace {

// The catalogue paths of an export's clips; the lock is released before any
// file is touched.
std::expected<std::vector<std::string>, std::string> export_paths(
    const CommandCall& call, const std::vector<std::int64_t>& ids) {
  auto state = call_state(call);
  if (!state) return std::unexpected(state.error());
  auto db = (*state)->catalogue.lock();
  if (!db) return std::unexpected(db.error());
  std::vector<std::string> paths;
  for (const std::int64_t id : ids) {
    auto path = (**db).query_optional_text("SELECT path FROM files WHERE id = ?1", id);
    if (!path) return std::unexpected(path.error().message);
    if (*path) paths.push_back(std::move(**path));
  }
  return paths;
}

CommandResult cmd_aktarim_kaynak_kontrol(const CommandCall& call) {
  CORVAK_ARG(secim_json, read_arg<nlohmann::json>(call, "secim"));
  auto secim = transfer::read_source_selection(secim_json);
  if (!secim) return std::unexpected(invalid_args_text("secim", call.name, secim.error()));
  std::vector<std::string> files;
  bool move = false;
  switch (secim->tur) {
    case transfer::KaynakSecimi::Tur::offload: {
      // Phone roots have no files on disk; the walk's notes are not shown here.
      std::vector<transfer::DetailRow> notes;
      for (const auto& root : secim->kokler) {
        if (root.path.starts_with("iphone:")) continue;
        auto one = transfer::walk_offload_source(root, notes);
        files.insert(files.end(), one.begin(), one.end());
      }
      break;
    }
    case transfer::KaynakSecimi::Tur::hizli:
      for (auto& item :
           transfer::collect_source_files(secim->kaynaklar, "/nonexistent-corvak").first)
        files.push_back(item.source.native());
      break;
    case transfer::KaynakSecimi::Tur::export_: {
      auto paths = export_paths(call, secim->ids);
      if (!paths) return std::unexpected(paths.error());
      files = std::move(*paths);
      move = secim->tasima;
      break;
    }
  }
  const transfer::SourceScan scan = transfer::classify_source_files(files, move);
  nlohmann::ordered_json answer;
  answer["bulutta"] = scan.cloud_only;
  answer["yerel_sayisi"] = scan.local_count;
  answer["tasima_onayi"] = scan.in_cloud_folders;
  answer["bulutlar"] = nlohmann::ordered_json::array();
  for (const auto kind : scan.cloud_kinds)
    answer["bulutlar"].push_back(std::string(transfer::cloud_kind_word(kind)));
  return nlohmann::json(answer);
}

constexpr auto kAktarim = std::to_array<BuiltCommand>({
    // Half-done and running transfers.
    {"yarim_aktarimlar", &cmd_yarim_aktarimlar},
    {"yarim_aktarim_surdur", &cmd_yarim_aktarim_surdur},
    {"yarim_aktarim_unut", &cmd_yarim_aktarim_unut},
    {"import_durdur", &cmd_import_durdur},
    {"aktarma_birak", &cmd_aktarma_birak},
    {"aktarim_kaynak_kontrol", &cmd_aktarim_kaynak_kontrol},
});

}  // namespace

std::span<const BuiltCommand> aktarim_commands() { return kAktarim; }

}  // namespace corvak::lib
