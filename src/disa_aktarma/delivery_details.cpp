// The per-clip texts the delivery log writes beside each delivered clip:
// collections, decision, tags, the user's ranges and the note.
#include <charconv>

#include "disa_aktarma/plan.h"
#include "runtime/text.h"

namespace corvak::disa_aktarma {
namespace {

// Expects a value from 0 to 99; format_span passes only remainders of 60.
std::string pad2(std::int64_t v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The whole text must be a number: empty, overflowing or trailing input such as "12x" gives 0, and
// so does a negative value.
std::int64_t read_ms(std::string_view text) {
  std::int64_t v = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
  return v < 0 ? 0 : v;
}

std::string span_text(std::int64_t start, std::int64_t end) {
  return format_span(start) + "\u2013" + format_span(end);
}

// Turns the "start-end" pairs the first query joins with commas into readable spans:
// "5000-65000,70000-70000" becomes "0:05–1:05 · 1:10–1:10".
std::string format_marker_spans(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t at = text.find(',', start);
    if (at == std::string_view::npos) at = text.size();
    const std::string_view piece = text.substr(start, at - start);
    const std::size_t dash = piece.find('-');
    const std::int64_t a = read_ms(piece.substr(0, dash));
    const std::int64_t b = dash == std::string_view::npos ? 0 : read_ms(piece.substr(dash + 1));
    if (!out.empty()) out += " \u00b7 ";
    out += span_text(a, b);
    start = at + 1;
  }
  return out;
}

}  // namespace

// Drops the fraction of a second and treats negative input as 0. Hours appear only from 3600 s on:
// 65999 ms gives "1:05", 3725000 ms gives "1:02:05".
std::string format_span(std::int64_t ms) {
  const std::int64_t s = (ms < 0 ? 0 : ms) / 1000;
  if (s >= 3600) return std::to_string(s / 3600) + ":" + pad2(s / 60 % 60) + ":" + pad2(s % 60);
  return std::to_string(s / 60) + ":" + pad2(s % 60);
}

// Keyed by file id. An id with no row in files gets no entry, and a failed lock, prepare or step
// returns an empty map, not a partial one.
std::map<std::int64_t, ClipDeliveryDetails> clip_delivery_details(
    app::AppState& state, const std::vector<std::int64_t>& ids) {
  std::map<std::int64_t, ClipDeliveryDetails> out;
  if (ids.empty()) return out;
  std::string in;
  // Only integers are joined into the SQL text, so nothing needs quoting; ids 3 and 7 give "3,7".
  for (const std::int64_t id : ids) in += (in.empty() ? "" : ",") + std::to_string(id);
  auto held = state.catalogue.lock();
  if (!held) return {};
  // db refers into held, so held has to stay in scope until both queries are done.
  db::Connection& db = **held;
  auto main = db.prepare(
      "SELECT f.id, "
      "COALESCE((SELECT group_concat(c.name, ' | ') FROM collection_items ci JOIN collections c ON "
      "c.id = "
      "ci.collection_id WHERE ci.file_id = f.id), ''), "
      "COALESCE((SELECT d.value FROM decisions d WHERE d.file_id = f.id AND d.kind = 'state' ORDER "
      "BY d.id "
      "DESC LIMIT 1), ''), "
      "COALESCE((SELECT group_concat(t.name, ' | ') FROM file_tags ft JOIN tags t ON t.id = "
      "ft.tag_id WHERE "
      "ft.file_id = f.id), ''), COALESCE(f.note, ''), "
      "COALESCE((SELECT group_concat(s, ',') FROM (SELECT cl.start_ms || '-' || "
      "COALESCE(cl.end_ms, "
      "cl.start_ms) AS s FROM clips cl WHERE cl.file_id = f.id AND cl.is_whole_file = 0 ORDER BY "
      "cl.start_ms)), '') FROM files f WHERE f.id IN (" +
      in + ")");
  if (!main) return {};
  for (;;) {
    auto has = main->step();
    if (!has) return {};
    if (!*has) break;
    // The values follow the struct's member order, not the select's: the spans in column 5 go
    // before the note in column 4.
    out[main->column_int64(0)] = {main->column_text(1), main->column_text(2), main->column_text(3),
                                  format_marker_spans(main->column_text(5)), main->column_text(4)};
  }
  // Sorting by start, then id, keeps the labels in a stable order. A clip without an end shows its
  // start twice.
  auto ranges = db.prepare(
      "SELECT file_id, start_ms, COALESCE(end_ms, start_ms), title, note FROM clips WHERE file_id "
      "IN (" +
      in + ") AND is_whole_file = 0 ORDER BY file_id, start_ms, id");
  if (!ranges) return {};
  std::map<std::int64_t, std::string> labels;
  for (;;) {
    auto has = ranges->step();
    if (!has) return {};
    if (!*has) break;
    std::string label = span_text(ranges->column_int64(1), ranges->column_int64(2));
    const std::string title(trim_white(ranges->column_optional_text(3).value_or("")));
    const std::string note(trim_white(ranges->column_optional_text(4).value_or("")));
    // Title "Intro", 5000 to 65000 ms and note "cut" give "Intro · 0:05–1:05 — cut".
    if (!title.empty()) label = title + " \u00b7 " + label;
    if (!note.empty()) label += " \u2014 " + note;
    auto& text = labels[ranges->column_int64(0)];
    text += (text.empty() ? "" : " | ") + label;
  }
  // The labelled ranges replace the plain spans from the first query; find, unlike operator[],
  // adds no entry for a file that query did not return.
  for (auto& [id, text] : labels)
    if (auto it = out.find(id); it != out.end()) it->second.markers = std::move(text);
  return out;
}

}  // namespace corvak::disa_aktarma
