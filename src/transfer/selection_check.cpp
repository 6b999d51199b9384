#include "transfer/selection_check.h"

#include <set>

#include "app/volume_silent.h"
#include "transfer/offload_walk.h"

namespace corvak::transfer {
namespace {

namespace fs = std::filesystem;

bool on_a_phone(const std::string& path) { return path.starts_with("iphone:"); }

SourceScan scan_selection(const KaynakSecimi& secim, const std::vector<std::string>& exported) {
  std::vector<std::string> files;
  switch (secim.tur) {
    case KaynakSecimi::Tur::offload: {
      // Phone roots have no files on disk; the walk's notes are not shown here.
      std::vector<DetailRow> notes;
      for (const auto& root : secim.kokler) {
        if (on_a_phone(root.path)) continue;
        auto one = walk_offload_source(root, notes);
        files.insert(files.end(), one.begin(), one.end());
      }
      break;
    }
    case KaynakSecimi::Tur::hizli:
      for (auto& item : collect_source_files(secim.kaynaklar, "/nonexistent-corvak").first)
        files.push_back(item.source.native());
      break;
    case KaynakSecimi::Tur::export_:
      files = exported;
      break;
  }
  return classify_source_files(files, secim.tur == KaynakSecimi::Tur::export_ && secim.tasima);
}

// The places the check looks at, one per folder: the volumes are named from
// these, and an export of thousands of clips lies in a few folders.
std::vector<fs::path> looked_at(const KaynakSecimi& secim,
                                const std::vector<std::string>& exported) {
  std::set<fs::path> places;
  for (const auto& root : secim.kokler)
    if (!on_a_phone(root.path)) places.insert(root.path);
  for (const auto& source : secim.kaynaklar) places.insert(source);
  for (const auto& file : exported) places.insert(fs::path(file).parent_path());
  return {places.begin(), places.end()};
}

}  // namespace

VolumeAnswer<SourceScan> check_selected_sources(const KaynakSecimi& secim,
                                                const std::vector<std::string>& exported) {
  const std::vector<fs::path> on = looked_at(secim, exported);
  // Phone roots alone: nothing on a volume to wait on.
  if (on.empty()) return {VolumeEnd::answered, scan_selection(secim, exported), {}};
  if (auto left = app::volume_not_answering_a_look(on))
    return {VolumeEnd::silent, std::nullopt, *left};
  // A walk of a large card may rightly take long: it is waited for while
  // the volumes answer.
  return call_on_volumes_while_they_answer(
      on, [secim, exported] { return scan_selection(secim, exported); });
}

}  // namespace corvak::transfer
