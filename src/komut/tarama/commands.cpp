// Scanning, the video list, sources, cameras and volumes.
#include <array>

#include "komut/command_groups.h"
#include "komut/hover_kare.h"
#include "komut/katalog/catalog_map.h"
#include "komut/tarama/tarama.h"

namespace corvak::komut {

namespace {
constexpr auto kTarama = std::to_array<BuiltCommand>({
    {"list_videos", &komut::cmd_list_videos},
    {"scope_counts", &komut::cmd_scope_counts},
    {"volume_status", &komut::cmd_volume_status},
    {"list_cameras", &komut::cmd_list_cameras},
    {"rename_camera", &komut::cmd_rename_camera},
    {"forget_camera", &komut::cmd_forget_camera},
    {"unknown_sources", &komut::cmd_unknown_sources},
    {"assign_source_camera", &komut::cmd_assign_source_camera},
    {"list_sources", &komut::cmd_list_sources},
    {"forget_source", &komut::cmd_forget_source},
    {"atlas_bicim_sinamasi", &komut::cmd_atlas_bicim_sinamasi},
    {"atlas_bicim_sonucu", &komut::cmd_atlas_bicim_sonucu},
    {"prioritize_filmstrips", &komut::cmd_prioritize_filmstrips},
    {"hover_kare", &komut::cmd_hover_kare},
    {"hover_kare_birak", &komut::cmd_hover_kare_birak},
    // Catalogue organisation's map of the clip view; it moves to that
    // module's group once the group exists.
    {"catalog_map", &komut::cmd_catalog_map},
});
}  // namespace

std::span<const BuiltCommand> tarama_commands() { return kTarama; }

}  // namespace corvak::komut
