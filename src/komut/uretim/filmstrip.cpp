/*
 * Makes the filmstrip picture of a clip on request and reads the frame rate of a preview copy. A
 * strip request copies the clip's row out under the catalogue lock, lets the lock go, looks at the
 * clip on its volume to name the strip, and builds the strip only when no file of that name
 * exists. The lock is taken again just to record the path, so no disk wait or render holds up the
 * catalogue. The frame rate path is separate: it checks the file's place, runs ffprobe and parses
 * its JSON, and each failure becomes an empty result.
 */
#include "komut/uretim/filmstrip.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <system_error>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "app/app_state.h"
#include "guc/power_state.h"
#include "komut/uretim/on_demand.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/error_text.h"
#include "runtime/guarded.h"
#include "runtime/text.h"
#include "scan/serit.h"
#include "surec/limited_run.h"
#include "surec/programs.h"
#include "uretim/interactive_work.h"
#include "uretim/render_bookkeeping.h"

namespace corvak::komut::uretim {
namespace fs = std::filesystem;
namespace {

// Limit handed to run_tool_capture for one ffprobe run, in seconds.
constexpr std::uint64_t kCopyRateSeconds = 15;

// stat follows links, so a link to a regular file counts. A failed stat counts as no file.
bool regular_file(const fs::path& p) {
  struct ::stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists_following(const fs::path& p) {
  struct ::stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// The row's values as owned copies, so they can be used after the statement and the lock are gone.
// The optional fields are empty where the column is NULL.
struct StripSource {
  std::string path;
  std::optional<std::int64_t> duration_ms;
  std::optional<std::string> proxy_path;
  std::optional<std::string> color_transfer;
  std::optional<std::string> filmstrip_path;
};

std::expected<StripSource, std::string> read_strip_source(db::Connection& db, std::int64_t id) {
  auto stmt = db.prepare(
      "SELECT path, duration_ms, proxy_path, color_transfer, filmstrip_path FROM files WHERE id = "
      "?1");
  if (!stmt) return std::unexpected(stmt.error().message);
  if (auto bound = stmt->bind_all(id); !bound) return std::unexpected(bound.error().message);
  auto row = stmt->step();
  if (!row) return std::unexpected(row.error().message);
  // An unknown id is an error text of its own, apart from a failed query.
  if (!*row) return std::unexpected(std::string("Query returned no rows"));
  return StripSource{stmt->column_text(0), stmt->column_optional_int64(1),
                     stmt->column_optional_text(2), stmt->column_optional_text(3),
                     stmt->column_optional_text(4)};
}

// The clip's size, which names its strip, looked at on its volume; none when
// its status could not be read.
VolumeAnswer<std::optional<std::uint64_t>> clip_size(const std::string& path) {
  // The lambda owns its copy of the path, because a call that was given up on can still be running
  // after this function has returned.
  return call_on_volume(fs::path(path), [path]() -> std::optional<std::uint64_t> {
    struct ::stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
  });
}

void record_strip(db::Connection& db, std::int64_t id, const std::string& strip) {
  // The strip stands whether or not the row takes its path.
  (void)db.execute("UPDATE files SET filmstrip_path = ?2 WHERE id = ?1", id, strip);
}

}  // namespace

// The inner of two guards: build_strip_exclusively wraps the actual making of the file.
// ensure_filmstrip does not come here directly but through build_filmstrip_once, which adds
// render_once around it.
bool timed_filmstrip_build(const fs::path& source, const fs::path& strip,
                           std::optional<std::int64_t> duration_ms,
                           const std::optional<std::string>& transfer) {
  return scan::build_strip_exclusively(
      strip, [&] { return scan::make_filmstrip_file(source, strip, duration_ms, transfer); });
}

bool build_filmstrip_once(const fs::path& source, const fs::path& strip,
                          std::optional<std::int64_t> duration_ms,
                          const std::optional<std::string>& transfer) {
  return corvak::uretim::render_once(
      strip, [&] { return timed_filmstrip_build(source, strip, duration_ms, transfer); });
}

std::expected<std::string, std::string> ensure_filmstrip(const app::CommandCall& call,
                                                         std::int64_t id) {
  const std::shared_ptr<app::AppState> state = call.app ? call.app->try_state() : nullptr;
  if (!state) return std::unexpected(std::string(kPoisonedLock));
  // Lives until the command returns, so the look, the waiting and the build all fall within it.
  const corvak::uretim::InteractiveWork interactive(*state, corvak::uretim::PreviewWork::Counted);
  StripSource row;
  {
    auto held = state->catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto read = read_strip_source(**held, id);
    if (!read) return std::unexpected(read.error());
    row = std::move(*read);
  }
  // A preview copy is already Rec.709 and cheaper to decode than the clip.
  fs::path source = row.path;
  std::optional<std::string> transfer = row.color_transfer;
  // The recorded copy may have been deleted since, so the file itself is checked before it
  // replaces the clip as source. The clip's color transfer is dropped with it, as it would
  // describe the wrong picture.
  if (row.proxy_path && regular_file(*row.proxy_path)) {
    source = *row.proxy_path;
    transfer.reset();
  }
  const fs::path folder = scan::filmstrip_folder(state->thumbs_dir);
  // The clip may lie on a card that stopped answering: the look that names
  // its strip and the build from it are watched calls, and the command
  // answers that the card does not answer instead of waiting on it. A strip
  // made earlier is still handed out then.
  auto size = clip_size(row.path);
  if (!size.answered()) {
    // With no size the strip's name cannot be worked out, so the recorded path is used instead,
    // and only if it lies in the strip folder and is still a regular file.
    if (row.filmstrip_path && path_inside_folder(*row.filmstrip_path, folder) &&
        regular_file(*row.filmstrip_path))
      return *row.filmstrip_path;
    return std::unexpected(volume_not_answering_error(size.volume));
  }
  const fs::path strip = scan::filmstrip_file(folder, row.path, *size.value);
  const std::string strip_text = utf8_lossy(strip.native());
  if (exists_following(strip)) {
    // The strip is already there, so a catalogue that cannot be locked only skips the recording
    // and does not fail the request.
    if (auto held = state->catalogue.lock()) record_strip(**held, id, strip_text);
    return strip_text;
  }
  {
    std::error_code ec;
    // The error code is not looked at here; the result of the build decides the answer.
    fs::create_directories(folder, ec);
  }
  // The build reads its source as long as it takes, while its volume answers.
  auto built = call_on_volume_while_it_answers(
      source, [source, strip, duration = row.duration_ms, transfer] {
        return build_filmstrip_once(source, strip, duration, transfer);
      });
  // A call that was not answered carries no value, so this check must come before the value is
  // read.
  if (!built.answered()) return std::unexpected(volume_not_answering_error(built.volume));
  if (!*built.value) return std::unexpected(error_key_message("error.backend.filmstrip_failed"));
  auto held = state->catalogue.lock();
  if (!held) return std::unexpected(held.error());
  record_strip(**held, id, strip_text);
  return strip_text;
}

// "30000/1001" gives about 29.97; "0/0", "25" and "25x/1" give nothing. The sign is not checked
// here, so "-25/1" gives -25 and frame_rate_from_json filters it out.
std::optional<double> frame_rate_ratio(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto number = [](std::string_view part) -> std::optional<double> {
    const std::string s(part);
    char* end = nullptr;
    const double d = std::strtod(s.c_str(), &end);
    // strtod stops at the first character it cannot use, so the end must be the end of the string.
    // The copy into a string is needed because strtod wants a terminating zero, which a
    // string_view need not have.
    if (s.empty() || end != s.c_str() + s.size()) return std::nullopt;
    return d;
  };
  const auto a = number(text.substr(0, slash)), b = number(text.substr(slash + 1));
  if (!a || !b || *a == 0 || *b == 0) return std::nullopt;
  return *a / *b;
}

std::optional<double> frame_rate_from_json(std::string_view json_text) {
  // Parsing runs without exceptions; broken text comes back as a discarded value.
  const auto doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto streams = doc.find("streams");
  if (streams == doc.end() || !streams->is_array() || streams->empty() ||
      !(*streams)[0].is_object())
    return std::nullopt;
  const auto& stream = (*streams)[0];
  const auto rate_of = [&](const char* key) -> std::optional<double> {
    const auto v = stream.find(key);
    if (v == stream.end() || !v->is_string()) return std::nullopt;
    return frame_rate_ratio(v->get<std::string>());
  };
  auto rate = rate_of("avg_frame_rate");
  // The second rate is tried only when the first gives no ratio: "0/0" followed by "25/1" answers
  // 25.
  if (!rate) rate = rate_of("r_frame_rate");
  // The comparison is written as a negation so that a NaN is refused too, and isfinite refuses
  // infinity, which strtod accepts as text.
  if (!rate || !(*rate > 0) || !std::isfinite(*rate)) return std::nullopt;
  return rate;
}

std::optional<double> probe_copy_frame_rate(const fs::path& copy) {
  Command command =
      low_priority_command(resolve_helper_program("ffprobe"), power_pressure().has_value());
  command.args.insert(command.args.end(),
                      {"-v", "error", "-select_streams", "V:0", "-show_entries",
                       "stream=avg_frame_rate,r_frame_rate", "-of", "json", copy.string()});
  auto run = run_tool_capture("ffprobe", command, kCopyRateSeconds);
  if (!run || !run->success) return std::nullopt;
  return frame_rate_from_json(run->out);
}

std::optional<double> copy_frame_rate(const fs::path& copies_folder, const fs::path& copy) {
  // The place is checked first, so a path outside the copies folder is neither looked at on disk
  // nor given to ffprobe.
  if (!path_inside_folder(copy, copies_folder) || !regular_file(copy)) return std::nullopt;
  return probe_copy_frame_rate(copy);
}

}  // namespace corvak::komut::uretim
