#pragma once
// The import screen's looks at its sources (a folder's listing, the cameras
// of its cards, a card's cover), each handed to the worker of the volume it
// reads. A card whose reader hangs keeps only its own worker waiting in the
// kernel: the command threads are free at once, and the looks at every other
// volume go on. A look that has waited the stall limit makes its volume
// silent: that look and the ones queued behind it are answered that the
// volume does not answer, and so is every new one until the waiting look
// comes back; then the volume is looked at again.
#include <filesystem>
#include <functional>
#include <string>

namespace corvak::iceaktar {

// Queues `look` on the worker of the volume holding `path` (by the mount
// table, without touching it). Exactly one of the two runs to its end for
// the caller: `look`, or `silent` (at once when the volume is silent now,
// when a read of it is stuck or a list's look at it still waits, else once
// the stall limit has passed while this look or one before it waits). A
// look answered by `silent` may still be running: both must own what they
// touch, and a late answer of the look must be harmless (a responder drops
// it). A look that fails inside (an exception) ends by `failed` instead.
void look_at_source(const std::filesystem::path& path, std::function<void()> look,
                    std::function<void()> silent, std::function<void()> failed);

// Whether the volume holding the path is silent now for the import screen.
bool source_silent(const std::filesystem::path& path);

// The volume name a "stopped answering" text shows: its mount point's last
// component (the path itself when it is the root).
std::string source_volume_name(const std::filesystem::path& path);

}  // namespace corvak::iceaktar
