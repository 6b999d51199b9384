// Scanning, the video list, sources, cameras and volumes.
#include <array>

#include "komut/command_groups.h"
#include "komut/hover_kare.h"
#include "komut/katalog/catalog_map.h"
#include "komut/tarama/tarama.h"

namespace corvak::komut::tarama {

namespace {
constexpr auto kTarama = std::to_array<BuiltCommand>({
    {"list_videos", &komut::tarama::cmd_list_videos},
    {"scope_counts", &komut::tarama::cmd_scope_counts},
    {"volume_status", &komut::tarama::cmd_volume_status},
    {"list_cameras", &komut::tarama::cmd_list_cameras},
    {"rename_camera", &komut::tarama::cmd_rename_camera},
    {"forget_camera", &komut::tarama::cmd_forget_camera},
    {"unknown_sources", &komut::tarama::cmd_unknown_sources},
    {"assign_source_camera", &komut::tarama::cmd_assign_source_camera},
    {"list_sources", &komut::tarama::cmd_list_sources},
    {"forget_source", &komut::tarama::cmd_forget_source},
    {"atlas_bicim_sinamasi", &komut::tarama::cmd_atlas_bicim_sinamasi},
    {"atlas_bicim_sonucu", &komut::tarama::cmd_atlas_bicim_sonucu},
    {"prioritize_filmstrips", &komut::tarama::cmd_prioritize_filmstrips},
    {"hover_kare", &komut::cmd_hover_kare},
    {"hover_kare_birak", &komut::cmd_hover_kare_birak},
    // Catalogue organisation's map of the clip view; it moves to that
    // module's group once the group exists.
    {"catalog_map", &komut::katalog::cmd_catalog_map},
});
}  // namespace

std::span<const BuiltCommand> tarama_commands() { return kTarama; }

}  // namespace corvak::komut::tarama
