// The model downloads that stopped half-way, offered to the page at start so
// the user can go on with them. Only reads the models folder.
#include "komut/konusma/indirmeler.h"

#include <array>

#include "app/on_blocking.h"
#include "komut/command_groups.h"
#include "makine/models.h"
#include "runtime/files.h"

namespace corvak::komut::konusma {

namespace fs = std::filesystem;

std::vector<UnfinishedDownload> list_unfinished_downloads(const fs::path& models) {
  std::vector<UnfinishedDownload> found;
  std::error_code ec;
  fs::directory_iterator it(models, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path state_file = models / it->path().filename();
    if (state_file.extension() != ".durum" || state_file.stem().empty()) continue;
    const auto bytes = read_whole_file(state_file);
    if (!bytes) continue;
    const auto state = makine::read_download_state(*bytes);
    if (!state || makine::download_running(state->id)) continue;
    // The target comes only through the check that keeps it inside this
    // folder; a record naming somewhere else has no finished file to find.
    std::error_code probe;
    if (const auto target = makine::download_state_target(state_file, *state);
        target && fs::symlink_status(*target, probe).type() != fs::file_type::not_found && !probe)
      continue;
    fs::path partial = state_file;
    partial.replace_extension(".indiriliyor");
    const auto size = fs::file_size(partial, probe);
    if (probe || size == 0) continue;
    found.push_back({state->id, state->ad, size, state->toplam});
  }
  std::erase_if(found, [](const UnfinishedDownload& d) { return !d.id.starts_with("plugin:"); });
  return found;
}

nlohmann::ordered_json unfinished_downloads_json(const std::vector<UnfinishedDownload>& list) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& d : list)
    out.push_back({{"id", d.id}, {"ad", d.ad}, {"inen", d.inen}, {"toplam", d.toplam}});
  return out;
}

}  // namespace corvak::komut::konusma

namespace corvak::komut::konusma {
namespace {

app::CommandResult cmd_unfinished_downloads(const app::CommandCall& call) {
  auto listed = app::on_blocking<nlohmann::ordered_json>(
      call,
      [] {
        return komut::konusma::unfinished_downloads_json(
            komut::konusma::list_unfinished_downloads(makine::models_dir()));
      },
      "unfinished_downloads");
  if (!listed) return std::unexpected(listed.error());
  return std::move(*listed);
}

constexpr auto kCommands = std::to_array<BuiltCommand>({
    {"unfinished_downloads", &cmd_unfinished_downloads},
});

}  // namespace

std::span<const BuiltCommand> konusma_indirme_commands() { return kCommands; }

}  // namespace corvak::komut::konusma
