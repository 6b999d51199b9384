#pragma once
// The source check before a transfer: which of the chosen files are present
// and which exist only in the cloud. Its walks and looks wait on the cards and
// shares the selection names, so they are made the watched way.
#include <string>
#include <vector>

#include "platform/volume_call.h"
#include "transfer/source_files.h"

namespace corvak::transfer {

// The selection's files classified (classify_source_files), walked and looked
// at while their volumes answer; silent with the volume that did not.
// `exported` holds an export's catalogued paths (the selection holds ids).
VolumeAnswer<SourceScan> check_selected_sources(const KaynakSecimi& secim,
                                                const std::vector<std::string>& exported);

}  // namespace corvak::transfer
