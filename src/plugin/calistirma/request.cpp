/*
 * Builds the JSON text that one plugin batch receives. A row read by read_plugin_clip_row becomes
 * a clip record in next_plugin_clip, which joins it with the maps in the context and holds back
 * evidence whose need flag is off. write_plugin_request then wraps finished records with the batch
 * header, so the records have to be built first. ordered_json keeps members in insertion order, so
 * the order of the assignments is the order of the output.
 */
#include "plugin/calistirma/request.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "db/sqlite.h"
#include "kare/frames.h"
#include "runtime/strict_json.h"
#include "runtime/text.h"

namespace corvak::plugin::calistirma {
namespace {

using nlohmann::ordered_json;

bool blank(const std::optional<std::string>& text) { return !text || trim_white(*text).empty(); }

// A single-precision value written as its own shortest form (0.8, not 0.800000011920929).
double as_written_float(float value) {
  // 0.8f is written as "0.8" and read back as the double nearest 0.8, which prints short again; a
  // plain widening would keep the float's rounding error.
  char buffer[32];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  if (ec != std::errc()) return value;
  double out = 0;
  std::from_chars(buffer, end, out);
  return out;
}

}  // namespace

std::vector<std::string> split_list_text(std::string_view text) {
  std::vector<std::string> parts;
  // The loop ends by the break after the last part, so text behind the final comma is handled too.
  // "a, ,b" gives "a", a blank part that is dropped, then "b".
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view part =
        trim_white(text.substr(start, comma == std::string_view::npos ? text.npos : comma - start));
    if (!part.empty()) parts.emplace_back(part);
    if (comma == std::string_view::npos) break;
    // After a trailing comma this equals text.size(), which substr still accepts; the empty part
    // is then dropped.
    start = comma + 1;
  }
  return parts;
}

// Columns are read by position only, so a change to the query's select list has to be made here in
// the same order.
PluginClipRow read_plugin_clip_row(const db::Statement& row) {
  PluginClipRow r;
  r.id = row.column_int64(0);
  r.path = row.column_text(1);
  r.name = row.column_text(2);
  r.title = row.column_optional_text(3);
  r.shot_at = row.column_int64(4);
  r.size = row.column_int64(5);
  r.duration_ms = row.column_optional_int64(6);
  r.width = row.column_optional_int64(7);
  r.height = row.column_optional_int64(8);
  r.fps = row.column_optional_double(9);
  r.codec = row.column_optional_text(10);
  r.camera = row.column_optional_text(11);
  r.sharpness = row.column_optional_double(12);
  r.audio_db = row.column_optional_double(13);
  // A null flag counts as false, as for `exported`; null tag or collection names become an empty
  // list.
  r.duplicate = row.column_optional_int64(14).value_or(0) != 0;
  r.state = row.column_optional_text(15);
  r.rating = row.column_optional_int64(16);
  r.note = row.column_optional_text(17);
  r.tags = split_list_text(row.column_optional_text(18).value_or(""));
  r.collections = split_list_text(row.column_optional_text(19).value_or(""));
  r.exported = row.column_optional_int64(20).value_or(0) != 0;
  r.transcript = row.column_optional_text(21);
  r.text = row.column_optional_text(22);
  return r;
}

std::map<std::int64_t, std::vector<float>> unit_mean_vectors(
    const std::map<std::int64_t, std::pair<std::vector<float>, std::uint64_t>>& sums) {
  std::map<std::int64_t, std::vector<float>> out;
  for (const auto& [clip, sum] : sums) {
    const auto& [vector, count] = sum;
    // Skipping avoids a division by zero, and the clip then has no entry at all in the result.
    if (count == 0) continue;
    std::vector<float> mean(vector.size());
    double squares = 0;
    for (std::size_t i = 0; i < vector.size(); ++i) {
      mean[i] = vector[i] / static_cast<float>(count);
      // Summed in double so that many small squares lose less precision. A sum of {6, 8} over 2
      // gives the mean {3, 4}, length 5, and so {0.6, 0.8}.
      squares += static_cast<double>(mean[i]) * mean[i];
    }
    const float length = static_cast<float>(std::sqrt(squares));
    // Dividing by a length of zero or nearly zero would give infinities, NaN or amplified noise.
    if (length > 1.1920929e-7f)
      for (float& v : mean) v /= length;
    out.emplace(clip, std::move(mean));
  }
  return out;
}

std::vector<double> plugin_frame_times(std::optional<std::int64_t> duration_ms,
                                       std::uint64_t frames) {
  const std::uint64_t n = std::clamp<std::uint64_t>(frames, 1, 24);
  const double d = duration_ms ? std::max(static_cast<double>(*duration_ms) / 1000.0, 0.3) : 6.0;
  // Must return before the spread below, which divides by n - 1.
  if (n == 1) return {d * 0.5};
  std::vector<double> times;
  // Ten seconds and three frames give 0.6, 5.0 and 9.4, which keeps clear of the very first and
  // last pictures.
  for (std::uint64_t i = 0; i < n; ++i)
    times.push_back(d * (0.06 + 0.88 * static_cast<double>(i) / static_cast<double>(n - 1)));
  return times;
}

std::expected<std::vector<std::string>, std::string> prepare_plugin_frames(
    const PluginClipRow& row, const PluginClipContext& context) {
  // next_plugin_clip tests the same flag before calling, so this refusal is for other callers.
  if (!context.needs.frames)
    return std::unexpected(
        std::string("Eklenti kare izni istemeden kare verisi hazırlanmaya çalışıldı."));
  kare::FrameRequest request;
  request.clip = row.path;
  request.base = context.work_dir;
  request.times = plugin_frame_times(row.duration_ms, context.frames);
  request.longest_side = kPluginFrameSide;
  request.label = "pl-" + context.plugin_id;
  std::vector<std::string> paths;
  for (const kare::FrameFile& frame : kare::extract_frames_atlas(request).frames)
    paths.push_back(frame.path.string());
  return paths;
}

// Optional facts that are missing are left out rather than written as null. Preparing the frames
// is the one step that can return an error, and then `frame_files` has not been touched.
std::expected<ordered_json, std::string> next_plugin_clip(const PluginClipRow& row,
                                                          const PluginClipContext& context,
                                                          std::vector<std::string>& frame_files) {
  const PluginNeeds& needs = context.needs;
  ordered_json clip;
  clip["id"] = row.id;
  clip["name"] = row.name;
  if (row.title) clip["title"] = *row.title;
  clip["shot_at"] = row.shot_at;
  if (row.duration_ms) clip["duration_ms"] = *row.duration_ms;
  if (row.width) clip["width"] = *row.width;
  if (row.height) clip["height"] = *row.height;
  if (row.fps) clip["fps"] = *row.fps;
  if (row.codec) clip["codec"] = *row.codec;
  clip["size"] = row.size;
  // False when either side is unknown, and for a square picture.
  clip["vertical"] = row.width && row.height && *row.width < *row.height;
  if (row.camera) clip["camera"] = *row.camera;
  // The member carries the rank from the context's map, not the row's raw sharpness, which only
  // counts towards "technical" below. A clip without a rank gets no member.
  if (context.sharpness_ranks) {
    if (auto it = context.sharpness_ranks->find(row.id); it != context.sharpness_ranks->end())
      clip["sharpness"] = it->second;
  }
  if (row.audio_db) clip["audio_db"] = *row.audio_db;
  clip["duplicate"] = row.duplicate;
  if (row.state) clip["state"] = *row.state;
  if (row.rating) clip["rating"] = *row.rating;
  if (row.note) clip["note"] = *row.note;
  if (!row.tags.empty()) clip["tags"] = row.tags;
  if (!row.collections.empty()) clip["collections"] = row.collections;
  clip["exported"] = row.exported;

  bool has_visual = false;
  if (context.has_visual) {
    if (auto it = context.has_visual->find(row.id); it != context.has_visual->end())
      has_visual = it->second;
  }
  // Tells the plugin which kinds of evidence exist. A blank transcript gives "speech" false
  // although the text itself is still written below. "technical" tests presence, so an audio_db of
  // 0 counts. "visual" depends on the clip having a vector, not on any similar clip being found.
  clip["evidence"] = ordered_json{
      {"speech", needs.transcript && !blank(row.transcript)},
      {"ocr", needs.text && !blank(row.text)},
      {"visual", needs.visual && has_visual},
      {"technical", row.duration_ms || row.width || row.height || row.sharpness || row.audio_db},
  };
  if (needs.visual && context.similarity) {
    if (auto it = context.similarity->find(row.id);
        it != context.similarity->end() && !it->second.empty()) {
      ordered_json list = ordered_json::array();
      for (const SimilarClip& s : it->second)
        list.push_back(
            ordered_json{{"clip", s.clip}, {"similarity", as_written_float(s.similarity)}});
      clip["visual_similarity"] = std::move(list);
    }
  }
  if (needs.transcript && row.transcript)
    clip["transcript"] = first_characters(*row.transcript, kPluginEvidenceCharacters);
  if (needs.text && row.text) clip["text"] = first_characters(*row.text, kPluginEvidenceCharacters);
  if (needs.frames) {
    auto frames = prepare_plugin_frames(row, context);
    if (!frames) return std::unexpected(frames.error());
    // The paths go to two places: `frame_files` for the clean-up and the record for the plugin.
    // With no pictures the member is left out.
    if (!frames->empty()) {
      frame_files.insert(frame_files.end(), frames->begin(), frames->end());
      clip["frames"] = *frames;
    }
  }
  return clip;
}

void write_request_runtimes(ordered_json& request,
                            const std::map<std::string, std::string>& runtimes) {
  // Started as an object so that an empty map is written as {} and not as null.
  ordered_json object = ordered_json::object();
  for (const auto& [name, path] : runtimes) object[name] = path;  // std::map: ascending byte order
  request["runtimes"] = std::move(object);
}

void write_request_proposal_kinds(ordered_json& request,
                                  const std::optional<std::vector<std::string>>& kinds) {
  // No list leaves the member out, while an empty list is written as []. actions_to_proposals
  // keeps the same distinction: none allows every kind, empty allows no kind.
  if (kinds) request["proposal_kinds"] = *kinds;
}

void write_request_clips(ordered_json& request, const std::vector<ordered_json>& clips) {
  // Started as an array so that a batch without clips is written as [] and not as null.
  ordered_json list = ordered_json::array();
  for (const auto& clip : clips) list.push_back(clip);
  request["clips"] = std::move(list);
}

std::expected<std::string, std::string> write_plugin_request(const PluginRequest& r) {
  ordered_json request;
  request["api"] = 1;
  request["op"] = "analyze";
  request["scope"] = r.scope;
  request["plugin_dir"] = r.plugin_dir;
  request["work_dir"] = r.work_dir;
  request["batch"] = ordered_json{{"index", r.batch_index}, {"count", r.batch_count}};
  write_request_runtimes(request, r.runtimes);
  // Left out when there is no model, unlike "runtimes" and "clips", which are written even when
  // empty.
  if (r.model_path) request["model_path"] = *r.model_path;
  write_request_proposal_kinds(request, r.proposal_kinds);
  write_request_clips(request, r.clips);
  return write_compact_json(request);
}

}  // namespace corvak::plugin::calistirma
