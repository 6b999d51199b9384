#pragma once
// The handlers of scanning, the video list, sources, cameras and volumes.
#include <nlohmann/json.hpp>

#include "app/command_call.h"
#include "app/dispatcher.h"
#include "db/camera_clocks.h"
#include "db/sqlite.h"
#include "search/clip_listing.h"

namespace corvak::komut {

lib::CommandResult cmd_list_cameras(const lib::CommandCall& call);
lib::CommandResult cmd_rename_camera(const lib::CommandCall& call);
lib::CommandResult cmd_forget_camera(const lib::CommandCall& call);
lib::CommandResult cmd_unknown_sources(const lib::CommandCall& call);
lib::CommandResult cmd_assign_source_camera(const lib::CommandCall& call);
lib::CommandResult cmd_list_sources(const lib::CommandCall& call);
// The sheet format test (atlas_bicim.cpp).
lib::CommandResult cmd_atlas_bicim_sinamasi(const lib::CommandCall& call);
lib::CommandResult cmd_atlas_bicim_sonucu(const lib::CommandCall& call);
// The filmstrip worker's priority list (filmstrips.cpp).
lib::CommandResult cmd_prioritize_filmstrips(const lib::CommandCall& call);
lib::CommandResult cmd_forget_source(const lib::CommandCall& call);
lib::CommandResult cmd_scope_counts(const lib::CommandCall& call);
lib::CommandResult cmd_volume_status(const lib::CommandCall& call);
lib::CommandResult cmd_list_videos(const lib::CommandCall& call);

}  // namespace corvak::komut
