/*
 * Feeds frame times to a helper program in batches and reads back one JSON object per output line.
 * run_dense_scan passes each line to read_dense_line and sorts every requested time into either a
 * row or `missed`, so the two together account for the whole request. The result then goes two
 * ways: split_dense_results makes the text view of it, and detection_cache_text makes a stored
 * form that read_detection_cache parses again. When model frames are wanted, their folders outlive
 * the scan, and the holder of the result has to call discard once the files are used.
 */
#include "yogun/dense_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <nlohmann/json.hpp>

#include "guc/power_state.h"
#include "kare/frames.h"
#include "runtime/files.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"
#include "surec/limited_run.h"
#include "surec/programs.h"

namespace corvak::yogun {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

double round_ms(double t) { return std::round(t * 1000.0) / 1000.0; }

std::string three_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Compares paths part by part without touching the disk. A file in a subfolder does not match, nor
// does a path that reaches the folder through "..".
bool same_folder(const fs::path& file, const fs::path& folder) {
  const fs::path parent = file.parent_path();
  return std::equal(parent.begin(), parent.end(), folder.begin(), folder.end());
}

// None becomes null and an empty list becomes [], which keeps "not read" apart from "read, no text
// found" in the cache.
json boxes_json(const std::optional<TextBoxes>& boxes) {
  if (!boxes) return nullptr;
  json list = json::array();
  for (const auto& b : *boxes) list.push_back({b[0], b[1], b[2], b[3]});
  return list;
}

}  // namespace

// Removal is best effort, and clearing the list makes a second call do nothing. The `model` paths
// in the rows point into these folders, so move or copy the files first.
void DenseScanResult::discard() {
  for (const auto& folder : frame_folders) (void)remove_path(folder);
  frame_folders.clear();
}

// A 3 s clip gives 0.5, 1.5 and 2.5; a 0.4 s clip is too short for the grid and gives its middle,
// 0.2. Ranges then filter these times. An empty list of ranges gives no times at all, which
// run_dense_scan answers with Unavailable.
std::vector<double> dense_frame_times(double duration_s, const std::optional<TimeRanges>& ranges) {
  std::vector<double> times;
  // Keeps grid times off the very end: a 3.5 s clip stops at 2.5, because 3.5 lies past 3.45.
  const double last = std::max(duration_s - 0.05, 0.0);
  if (last < 0.5) {
    times.push_back(std::max(duration_s * 0.5, 0.0));
  } else {
    for (double t = 0.5; t <= last;) {
      times.push_back(round_ms(t));
      // The wider step starts after the first time past 1800: 1799.5, 1800.5, 1802.5.
      t += t < 1800.0 ? 1.0 : 2.0;
    }
  }
  if (!ranges) return times;
  std::vector<double> kept;
  for (double t : times)
    if (std::any_of(ranges->begin(), ranges->end(),
                    [t](const auto& r) { return r.first <= t && t <= r.second; }))
      kept.push_back(t);
  // The midpoints are used only when no range caught a grid time. In a 3 s clip the range 0.6 to
  // 1.4 falls between 0.5 and 1.5 and gives 1.0. If one range catches a time and another does not,
  // the second adds nothing.
  if (!kept.empty()) return kept;
  for (const auto& [start, end] : *ranges)
    kept.push_back(std::clamp((start + end) * 0.5, 0.0, std::max(duration_s, 0.0)));
  return kept;
}

// The whole text must be digits: "ff" gives 255, while "0x1f" stops at the x and gives none. A
// value over 64 bits gives none too.
std::optional<std::uint64_t> parse_dhash(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// An optional member that is absent or null keeps its default, but one of the wrong type drops the
// whole line, and its time then ends up in `missed` unless another line reports it.
std::optional<std::pair<std::size_t, DenseScanRow>> read_dense_line(
    std::string_view line, const std::vector<double>& batch, const fs::path& folder) {
  if (line.ends_with('\r')) line.remove_suffix(1);
  auto parsed = parse_strict_json(trim_white(line));
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& o = *parsed;
  const auto i = o.find("i");
  const auto t = o.find("t");
  // The index must be a plain non-negative integer, since it picks the requested time out of the
  // batch; -1 and 2.0 are both refused.
  if (i == o.end() || !i->is_number_unsigned() || t == o.end() || !t->is_number())
    return std::nullopt;
  const auto index = i->get<std::uint64_t>();
  if (index >= batch.size()) return std::nullopt;
  DenseScanRow row;
  row.istenen = batch[index];
  row.t = t->get<double>();
  if (!std::isfinite(row.t) || row.t < 0) row.t = row.istenen;
  auto optional_member = [&](const char* key) -> const json* {
    const auto it = o.find(key);
    return it == o.end() || it->is_null() ? nullptr : &*it;
  };
  if (const json* d = optional_member("dhash")) {
    if (!d->is_string()) return std::nullopt;
    // A string that is not a hash leaves `dhash` empty but keeps the row; store_dense_results
    // later passes over such rows.
    row.dhash = parse_dhash(d->get<std::string>());
  }
  if (const json* n = optional_member("netlik")) {
    if (!n->is_number()) return std::nullopt;
    row.netlik = std::isfinite(n->get<double>()) ? n->get<double>() : 0;
  }
  if (const auto k = o.find("kutular"); k != o.end()) {
    auto boxes = read_box_list(*k);
    if (!boxes) return std::nullopt;
    row.kutular = std::move(*boxes);
  }
  if (const json* m = optional_member("model")) {
    if (!m->is_string()) return std::nullopt;
    const fs::path path = m->get<std::string>();
    std::error_code ec;
    // The path comes from program output and store_dense_results later moves that file, so only an
    // existing file directly in this batch's folder is taken. Otherwise the row stays, without a
    // model frame.
    if (same_folder(path, folder) && fs::is_regular_file(path, ec)) row.model = path;
  }
  if (const json* h = optional_member("hata")) {
    if (!h->is_string()) return std::nullopt;
    row.hata = true;
  }
  return std::pair{static_cast<std::size_t>(index), std::move(row)};
}

// A failure in the first batch ends the scan as Unavailable, while a later batch that fails only
// adds its times to `missed`. With 250 times the batches hold 120, 120 and 10, and the last may
// run for 10 * 10 + 30 = 130 s.
std::expected<DenseScanResult, ScanEnd> run_dense_scan(const fs::path& video,
                                                       const fs::path& work_folder,
                                                       const std::vector<double>& times,
                                                       ScanWants wants, const StopTest& stop) {
  const std::string program = resolve_helper_program("corvak-atlas");
  std::error_code ec;
  if (!fs::is_regular_file(program, ec) || times.empty())
    return std::unexpected(ScanEnd::Unavailable);
  DenseScanResult result;
  // Drops the folders kept from earlier batches. The current batch's folder is not in the list yet
  // and has to be removed separately.
  auto give_up = [&](ScanEnd end) {
    result.discard();
    return std::unexpected(end);
  };
  for (std::size_t from = 0; from < times.size(); from += kDenseBatch) {
    const bool first = from == 0;
    const std::vector<double> batch(
        times.begin() + static_cast<std::ptrdiff_t>(from),
        times.begin() + static_cast<std::ptrdiff_t>(std::min(times.size(), from + kDenseBatch)));
    // Asked between batches only, so a running batch finishes first. Stopping discards the rows
    // already gathered.
    if (stop && stop()) return give_up(ScanEnd::Stopped);
    auto folder = kare::make_frame_temp_dir(work_folder, "yogun");
    if (!folder) {
      if (first) return give_up(ScanEnd::Unavailable);
      result.missed.insert(result.missed.end(), batch.begin(), batch.end());
      continue;
    }
    std::string joined;
    for (double t : batch) joined += (joined.empty() ? "" : ",") + three_decimals(t);
    // Power pressure is read anew for each batch, so a change during a long scan takes effect at
    // the next one.
    Command command = low_priority_command(program, power_pressure().has_value());
    command.arg("--yogun")
        .arg(video.string())
        .arg(folder->string())
        .arg(joined)
        .arg(three_decimals(0.4));
    if (wants.model) command.arg("model");
    if (wants.text) command.arg("yazi");
    std::vector<std::pair<std::size_t, DenseScanRow>> rows;
    // A run without a result leaves `rows` empty and is then handled like one that printed no
    // usable line.
    if (auto run = run_tool_capture("yoğun tarama", command, 10 * batch.size() + 30)) {
      std::string_view out = run->out;
      while (!out.empty()) {
        const auto nl = out.find('\n');
        if (auto row = read_dense_line(out.substr(0, nl), batch, *folder))
          rows.push_back(std::move(*row));
        // A last line without a newline is still read; npos then consumes the rest and ends the
        // loop.
        out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
      }
    }
    // Lines may arrive in any order and repeat an index. The stable sort keeps repeats in order of
    // arrival, so the first one wins: indexes 2, 0, 2 become 0 and the earlier 2.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.erase(std::unique(rows.begin(), rows.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               rows.end());
    if (first && rows.empty()) {
      (void)remove_path(*folder);
      return give_up(ScanEnd::Unavailable);
    }
    std::vector<bool> seen(batch.size(), false);
    for (auto& [index, row] : rows) {
      seen[index] = true;
      result.rows.push_back(std::move(row));
    }
    for (std::size_t k = 0; k < batch.size(); ++k)
      if (!seen[k]) result.missed.push_back(batch[k]);
    if (wants.model)
      result.frame_folders.push_back(*folder);
    else
      (void)remove_path(*folder);
  }
  result.requested = times.size();
  return result;
}

// Failed rows and rows without rectangles join the missed times in `unread`, which is therefore
// not in time order. An empty rectangle list still counts as a frame that was read.
std::optional<DenseTextScan> split_dense_results(const DenseScanResult& result) {
  DenseTextScan scan;
  scan.unread = result.missed;
  scan.requested = result.requested;
  for (const auto& row : result.rows) {
    if (!row.kutular || row.hata) {
      scan.unread.push_back(row.istenen);
      continue;
    }
    scan.frames.push_back({row.dhash, *row.kutular, row.t, row.netlik});
  }
  if (!result.rows.empty() && scan.frames.empty()) return std::nullopt;
  return scan;
}

// Model paths are left out, as those files last only until the folders are discarded or the frames
// moved. The hash is written as a number, not as the hexadecimal text a scan line carries.
std::string detection_cache_text(const DenseScanResult& result, const std::vector<double>& times) {
  nlohmann::ordered_json o;
  o["surum"] = 1;
  o["istenen"] = result.requested;
  o["ilk"] = times.empty() ? 0.0 : times.front();
  o["son"] = times.empty() ? 0.0 : times.back();
  o["eksik"] = result.missed;
  o["kareler"] = nlohmann::ordered_json::array();
  for (const auto& row : result.rows) {
    nlohmann::ordered_json k;
    k["istenen"] = row.istenen;
    k["t"] = row.t;
    k["dhash"] = row.dhash ? nlohmann::ordered_json(*row.dhash) : nlohmann::ordered_json(nullptr);
    k["netlik"] = row.netlik;
    k["kutular"] = boxes_json(row.kutular);
    k["hata"] = row.hata;
    o["kareler"].push_back(std::move(k));
  }
  return o.dump();
}

// All or nothing: one malformed frame or missed time rejects the whole cache. `surum` is returned
// without being compared to anything, so judging the version is left to the caller.
std::optional<DetectionCache> read_detection_cache(std::string_view text) {
  auto parsed = parse_strict_json(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const json& o = *parsed;
  for (const char* key : {"surum", "istenen", "ilk", "son", "kareler", "eksik"})
    if (!o.contains(key)) return std::nullopt;
  if (!o["surum"].is_number_unsigned() || !o["istenen"].is_number_unsigned() ||
      !o["ilk"].is_number() || !o["son"].is_number() || !o["kareler"].is_array() ||
      !o["eksik"].is_array())
    return std::nullopt;
  DetectionCache cache;
  cache.surum = o["surum"].get<std::uint64_t>();
  cache.istenen = o["istenen"].get<std::uint64_t>();
  cache.ilk = o["ilk"].get<double>();
  cache.son = o["son"].get<double>();
  for (const auto& e : o["eksik"]) {
    if (!e.is_number()) return std::nullopt;
    cache.eksik.push_back(e.get<double>());
  }
  for (const auto& k : o["kareler"]) {
    if (!k.is_object() || !k.contains("istenen") || !k.contains("t") || !k.contains("netlik") ||
        !k["istenen"].is_number() || !k["t"].is_number() || !k["netlik"].is_number())
      return std::nullopt;
    DenseScanRow row;
    row.istenen = k["istenen"].get<double>();
    row.t = k["t"].get<double>();
    row.netlik = k["netlik"].get<double>();
    if (const auto d = k.find("dhash"); d != k.end() && !d->is_null()) {
      if (!d->is_number_unsigned()) return std::nullopt;
      row.dhash = d->get<std::uint64_t>();
    }
    if (const auto b = k.find("kutular"); b != k.end()) {
      auto boxes = read_box_list(*b);
      if (!boxes) return std::nullopt;
      row.kutular = std::move(*boxes);
    }
    if (const auto h = k.find("hata"); h != k.end()) {
      if (!h->is_boolean()) return std::nullopt;
      row.hata = h->get<bool>();
    }
    cache.kareler.push_back(std::move(row));
  }
  return cache;
}

}  // namespace corvak::yogun
