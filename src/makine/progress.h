#pragma once
// Progress reports: the one call every long job body and analysis worker makes
// to say how far it is. A report advances the job table, keeps the live
// channel blocks of the snapshot, remembers each analysis channel's latest
// report and sends the page `progress` (at most every 250 ms for one kind and
// total; a change of kind or total and the finishing report always go, and a
// report held back goes once the 250 ms have passed unless a newer one did).
//
//   report_progress(app, {.current = file_name, .kind = "thumbs", .done = 3, .total = 10});
//
// Kinds: the job-table step names ("scanning", "thumbs", "dedup", "cameras",
// "preparing", "offload", "export", "proxy", "plugin", "recall_ani"), the
// channels' "visual…", "speech…", "speech_gate…", "ocr…", and every kind that
// contains "download" ("model_download:2/5" is part 2 of 5).
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runtime/guarded.h"

namespace corvak::app {
class App;
}

namespace corvak::makine {

struct ProgressRecord {
  std::string current;
  std::string kind;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// Callable from any thread; never fails its sender. Without an application
// handle (`app` null and none stored) only the job table is advanced.
void report_progress(app::App* app, ProgressRecord record);
void report_progress(ProgressRecord record);

// The part index and count after the first ":" of a download kind ("2/5");
// (0, 0) unless 1 <= index <= count.
std::pair<std::uint32_t, std::uint32_t> download_part(std::string_view kind);

struct ChannelReport {
  std::string current, kind;
  std::uint64_t done = 0, total = 0;
};
// Latest report per analysis channel ("gorsel", "konusma", "ocr").
Guarded<std::map<std::string, ChannelReport, std::less<>>>& channel_reports();

// Sends the held report when its interval has passed on the machine clock
// (a thread of this module does so on its own); tests under a hand-moved clock.
void flush_held_progress();

// Tests only.
void reset_progress_routing();

}  // namespace corvak::makine
