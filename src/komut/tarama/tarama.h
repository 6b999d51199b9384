#pragma once
// The handlers of scanning, the video list, sources, cameras and volumes.
#include <nlohmann/json.hpp>

#include "app/command_call.h"
#include "app/dispatcher.h"
#include "db/camera_clocks.h"
#include "db/sqlite.h"
#include "search/clip_listing.h"

namespace corvak::komut::tarama {

app::CommandResult cmd_list_cameras(const app::CommandCall& call);
app::CommandResult cmd_rename_camera(const app::CommandCall& call);
app::CommandResult cmd_forget_camera(const app::CommandCall& call);
app::CommandResult cmd_unknown_sources(const app::CommandCall& call);
app::CommandResult cmd_assign_source_camera(const app::CommandCall& call);
app::CommandResult cmd_list_sources(const app::CommandCall& call);
// The sheet format test (atlas_bicim.cpp).
app::CommandResult cmd_atlas_bicim_sinamasi(const app::CommandCall& call);
app::CommandResult cmd_atlas_bicim_sonucu(const app::CommandCall& call);
// The filmstrip worker's priority list (filmstrips.cpp).
app::CommandResult cmd_prioritize_filmstrips(const app::CommandCall& call);
app::CommandResult cmd_forget_source(const app::CommandCall& call);
app::CommandResult cmd_scope_counts(const app::CommandCall& call);
app::CommandResult cmd_volume_status(const app::CommandCall& call);
app::CommandResult cmd_list_videos(const app::CommandCall& call);

}  // namespace corvak::komut::tarama
