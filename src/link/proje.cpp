/*
 * Exports chosen clips as an editing project into a delivery folder. prepare_link_project drives
 * it: it checks the request, reads the clips through select_link_clips, fills in timecode and
 * audio channels, has the files written and finally enters them in the delivery's history.
 * write_link_project may first clone the vertical clips into a folder of their own and leaves the
 * rest to write_project_files. Those two touch the disk directly, so prepare_link_project runs
 * them inside a watched call. Catalogue reads and disk looks take turns, so that a slow volume
 * does not hold the catalogue lock during the looks at the copies.
 */
#include "link/proje.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <source_location>
#include <system_error>

#include "app/volume_silent.h"
#include "db/file_upsert.h"
#include "disa_aktarma/source_check.h"
#include "link/araclar.h"
#include "link/fcpxml.h"
#include "link/resolve.h"
#include "link/teslim_gecmisi.h"
#include "link/toplama.h"
#include "link/xmeml.h"
#include "link/zaman.h"
#include "makine/gates.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/error_text.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "scan/ffprobe_helpers.h"
#include "transfer/dual_copy.h"

namespace corvak::link {
namespace fs = std::filesystem;

// The match is exact, upper and lower case included; other text is an error that quotes it.
std::expected<ProjectFormat, std::string> project_format(std::string_view text) {
  if (text == "fcpxml") return ProjectFormat::Fcpxml;
  if (text == "xmeml") return ProjectFormat::Xmeml;
  if (text == "resolve") return ProjectFormat::Resolve;
  return std::unexpected(fill_in("bilinmeyen biçim: {}", text));
}

std::string safe_project_name(std::string_view raw) {
  // Made valid UTF-8 first, because the loop and the cut below read lead and continuation bytes by
  // their values.
  const std::string text = utf8_lossy(raw);
  std::string replaced;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (std::string_view("/:\\\"*<>?|").find(static_cast<char>(c)) != std::string_view::npos ||
        c < 0x20 || c == 0x7F) {
      replaced.push_back('-');
    } else if (c == 0xC2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      replaced.push_back('-');  // U+0080 to U+009F
      // Skips the second byte of the pair; left to the next round, it would be copied as a stray
      // continuation byte.
      ++i;
    } else {
      replaced.push_back(text[i]);
    }
  }
  std::string name = trim_unicode(replaced);
  name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size()
                                                                 : name.find_first_not_of('.'));
  // Removing the dots may uncover a blank: ".. clip" leaves " clip", which needs this second trim.
  name = trim_unicode(name);
  // Counts characters by their lead bytes, not bytes, so 80 two-byte letters keep all 160 bytes
  // and no character is split.
  auto cut = [](std::string text) {
    std::size_t at = 0, count = 0;
    while (at < text.size() && count < 80) {
      const auto c = static_cast<unsigned char>(text[at]);
      at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      ++count;
    }
    text.resize(std::min(at, text.size()));
    // exFAT, FAT and Windows drop a name's trailing dots and blanks, so the
    // file written would not be the one the answer names.
    for (std::size_t before = 0; before != text.size();) {
      // Runs until a round removes nothing: trim_unicode may take white space the inner loop does
      // not know and so uncover another dot.
      before = text.size();
      while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
      text = trim_unicode(text);
    }
    return text;
  };
  // The device-name mend goes last, on the name that is kept; the character
  // it adds may need the cut once more.
  name = cut(avoid_reserved_device_name(cut(std::move(name))));
  return name.empty() ? "Corvak" : name;
}

// `kisalar` is written as null, not left out, when the clips were not split, so the answer has the
// same keys either way.
nlohmann::ordered_json to_json(const LinkResult& r) {
  nlohmann::ordered_json kisalar = nullptr;
  if (r.kisalar)
    kisalar = {{"klasor", r.kisalar->klasor},
               {"adet", r.kisalar->adet},
               {"baglanamayan", r.kisalar->baglanamayan}};
  return {{"yol", r.yol},      {"klip", r.klip},       {"sahne", r.sahne},
          {"dizgi", r.dizgi},  {"atlanan", r.atlanan}, {"liste_eksik", r.liste_eksik},
          {"kisalar", kisalar}};
}

// With ids 1 and 2 written, the list {1, 3} counts; {1, 2} is complete and {3, 4} untouched, so
// neither does. An empty list does not count.
std::int64_t incomplete_shot_lists(const LinkSelection& selection,
                                   const std::vector<std::int64_t>& ids) {
  const std::set<std::int64_t> written(ids.begin(), ids.end());
  std::int64_t count = 0;
  for (const ShotListIds& list : selection.shot_lists) {
    const bool some_in =
        std::ranges::any_of(list.ids, [&](std::int64_t id) { return written.contains(id); });
    const bool some_out =
        std::ranges::any_of(list.ids, [&](std::int64_t id) { return !written.contains(id); });
    if (some_in && some_out) ++count;
  }
  return count;
}

namespace {
std::vector<std::int64_t> clip_ids(const std::vector<LinkClip>& clips) {
  std::vector<std::int64_t> ids;
  for (const LinkClip& clip : clips) ids.push_back(clip.file_id);
  return ids;
}

// The target is taken when it exists or cannot be looked at.
bool name_taken(const fs::path& path) {
  // lstat does not follow links, so a link whose target is gone still counts as a taken name.
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Tries "a.mov", then "a 2.mov" up to "a 999.mov", and gives none after that. The number goes
// before the last dot, so the extension survives. The name is only looked up, not reserved.
std::optional<fs::path> free_target(const fs::path& folder, const std::string& file_name) {
  const fs::path first = folder / file_name;
  if (!name_taken(first)) return first;
  const auto dot = file_name.rfind('.');
  const std::string stem = dot == std::string::npos ? file_name : file_name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : file_name.substr(dot);
  for (int n = 2; n <= 999; ++n) {
    const fs::path candidate = folder / (stem + " " + std::to_string(n) + extension);
    if (!name_taken(candidate)) return candidate;
  }
  return std::nullopt;
}

// The delivery folder and the clips' copies lie on cards, disks and shares
// that may hang: each look at them is a watched call, and the export ends
// naming the first volume that did not answer. A volume a call of ours still
// waits on is not asked again (each clip would leave one more thread on it).
template <typename F>
std::expected<std::invoke_result_t<F&>, fs::path> on_volumes(
    const std::vector<fs::path>& places, F fn,
    const std::source_location& caller = std::source_location::current()) {
  // `fn` must own what it uses: a call on a silent volume may still be running after this returns,
  // so a reference to the caller's locals could dangle. The error is the volume's path; a failure
  // of `fn` itself stays inside its returned value.
  if (auto volume = app::volume_left_waiting(places)) return std::unexpected(std::move(*volume));
  auto asked = call_on_volumes_while_they_answer(places, std::move(fn), {}, caller);
  if (!asked.answered()) return std::unexpected(std::move(asked.volume));
  return std::move(*asked.value);
}

// The same for a short look, waited for up to the stall limit.
template <typename F>
std::expected<std::invoke_result_t<F&>, fs::path> look_on_volume(
    const fs::path& place, F fn,
    const std::source_location& caller = std::source_location::current()) {
  if (auto volume = app::volume_left_waiting({place})) return std::unexpected(std::move(*volume));
  auto asked = call_on_volume(place, std::move(fn), {}, caller);
  if (!asked.answered()) return std::unexpected(std::move(asked.volume));
  return std::move(*asked.value);
}

// Follows links. Any failure of stat, not only a missing file, reads as no copy.
std::optional<std::int64_t> copy_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_size);
}

// The folder and every folder above it: the history is searched upwards.
std::vector<fs::path> folder_and_above(const fs::path& folder) {
  std::vector<fs::path> out;
  // "/a/b" gives "/a/b", "/a" and "/". The root is its own parent, which the break catches; a
  // relative path runs out into an empty one.
  for (fs::path at = folder.lexically_normal(); !at.empty(); at = at.parent_path()) {
    out.push_back(at);
    if (at == at.parent_path()) break;
  }
  return out;
}
}  // namespace

std::expected<LinkSelection, std::string> select_link_clips(const db::ConnectionAccess& catalogue,
                                                            const std::vector<std::int64_t>& ids,
                                                            std::string_view name) {
  // Failure has two layers: `held` tells whether the body could run at all, and the result it
  // stored carries the query's own error. `recorded` may be read only after `held` was checked.
  std::optional<db::SqlResult<std::vector<RecordedCopy>>> recorded;
  if (auto held = catalogue([&](db::Connection& db) { recorded = recorded_copies(db, ids); });
      !held)
    return std::unexpected(held.error());
  if (!*recorded) return std::unexpected((*recorded).error().message);
  std::map<std::string, bool> present;
  for (const RecordedCopy& copy : **recorded) {
    // Several rows may name the same copy; the disk is asked once for each path.
    if (present.contains(copy.copy)) continue;
    // The outer result says whether the volume answered, the inner one whether the file could be
    // looked at.
    auto size = look_on_volume(copy.copy, [path = copy.copy] { return copy_size(path); });
    if (!size) return std::unexpected(volume_not_answering_error(size.error()));
    present[copy.copy] = size->has_value();
    // A copy whose size differs from the recorded one may stand for a
    // source that changed after import: its row is compared with the disk
    // and refreshed before the clips are read.
    if (!*size || **size == copy.size) continue;
    auto checked = on_volumes({copy.source, copy.copy}, [catalogue, id = copy.file_id] {
      return disa_aktarma::source_changed_since_import(catalogue, id);
    });
    if (!checked) return std::unexpected(volume_not_answering_error(checked.error()));
    // A comparison that fails is only logged; the export goes on with the row as it stands.
    if (!*checked)
      write_log_line(kLogWarning, fill_in("klip {} diskle karşılaştırılamadı: {}", copy.file_id,
                                          checked->error()));
  }
  std::optional<db::SqlResult<LinkSelection>> gathered;
  if (auto held = catalogue([&](db::Connection& db) {
        // This runs under the catalogue lock, so it answers from the map filled above and does not
        // touch the disk. A path not in the map counts as missing.
        gathered = gather_link_clips(db, ids, name, [&present](const std::string& path) {
          const auto it = present.find(path);
          return it != present.end() && it->second;
        });
      });
      !held)
    return std::unexpected(held.error());
  if (!*gathered) return std::unexpected((*gathered).error().message);
  return std::move(**gathered);
}

std::expected<LinkResult, LinkFailure> write_project_files(const LinkSelection& selection,
                                                           const fs::path& hedef,
                                                           ProjectFormat format,
                                                           const Sozluk& words) {
  if (selection.clips.empty()) return std::unexpected(LinkFailure{LinkFailure::Kind::NoClips, {}});
  const bool xmeml = format == ProjectFormat::Xmeml;
  // The whole document is built in memory before a file is created, so only writing can leave
  // something to clean up.
  const ProjectDocument document =
      xmeml ? write_xmeml_project(selection, words) : write_fcpxml(selection, words);
  auto file = create_unique_project_file(hedef, safe_project_name(selection.name),
                                         xmeml ? "xml" : "fcpxml");
  if (!file) return std::unexpected(LinkFailure{LinkFailure::Kind::Write, file.error()});
  // A failed write removes the file, so that no half-written project stays in the delivery.
  if (auto wrote = write_all_and_sync(file->fd, document.text); !wrote) {
    ::close(file->fd);
    ::unlink(file->path.c_str());
    return std::unexpected(LinkFailure{LinkFailure::Kind::Write, wrote.error()});
  }
  // close may be the first to report a failed write, on network shares for instance. errno is read
  // before unlink, which could overwrite it.
  if (::close(file->fd) != 0) {
    const std::string error = os_error_text(errno);
    ::unlink(file->path.c_str());
    return std::unexpected(LinkFailure{LinkFailure::Kind::Write, error});
  }
  LinkResult result;
  result.written.push_back(file->path);
  // The sheet is an extra: when none comes back, the project still counts as written and only the
  // sheet is left out of `written`.
  if (format == ProjectFormat::Resolve)
    if (auto sheet = write_resolve_sheet(selection, words, hedef, file->path))
      result.written.push_back(*sheet);
  result.yol = file->path.string();
  result.klip = static_cast<std::int64_t>(selection.clips.size());
  // Counts scenes, so a clip without ranges adds 0 although it is placed whole.
  for (const LinkClip& clip : selection.clips)
    result.sahne += static_cast<std::int64_t>(clip.ranges.size());
  result.dizgi = static_cast<std::int64_t>(document.timelines.size());
  result.atlanan = static_cast<std::int64_t>(selection.skipped.size());
  result.liste_eksik = incomplete_shot_lists(selection, clip_ids(selection.clips));
  return result;
}

std::expected<LinkResult, LinkFailure> write_link_project(
    const LinkSelection& selection, const fs::path& hedef, ProjectFormat format,
    const Sozluk& words, const std::optional<std::string>& kisalar) {
  // Clips are split only when a folder name was given and the selection mixes both kinds: 2
  // vertical of 5 are split, 0 or 5 of 5 are not. Moving out all 5 could leave the project without
  // clips, which write_project_files refuses.
  const auto vertical = std::ranges::count_if(selection.clips, &LinkClip::portrait);
  if (!kisalar || vertical == 0 || vertical == static_cast<std::ptrdiff_t>(selection.clips.size()))
    return write_project_files(selection, hedef, format, words);

  std::string folder_name = *kisalar;
  // The search goes on behind the inserted name, so a project name that itself contains
  // "{project}" cannot make this loop endless. The 9 below is the length of that placeholder.
  for (std::size_t at = folder_name.find("{project}"); at != std::string::npos;
       at = folder_name.find("{project}", at + selection.name.size())) {
    folder_name.replace(at, 9, selection.name);
  }
  // Cleaned after the name is filled in, so a slash from either part becomes "-" and the folder
  // stays directly under `hedef`.
  const fs::path folder = hedef / safe_project_name(folder_name);
  std::error_code ec;
  // Noted before the folder is made, so that the clean-up below removes only a folder that was not
  // there before.
  const bool existed = fs::exists(folder, ec);
  fs::create_directories(folder, ec);
  ShortsResult shorts;
  std::vector<fs::path> cloned;
  // Runs parallel to `selection.clips`; true means the clip was cloned and leaves the project.
  std::vector<bool> placed(selection.clips.size(), false);
  // Without a usable folder, every vertical clip is reported as not placed and stays in the
  // project, since `placed` remains false.
  if (ec || !fs::is_directory(folder)) {
    shorts.baglanamayan = vertical;
  } else {
    for (std::size_t i = 0; i < selection.clips.size(); ++i) {
      const LinkClip& clip = selection.clips[i];
      if (!clip.portrait) continue;
      const std::string file_name = fs::path(clip.path).filename().string();
      std::optional<fs::path> target;
      if (!file_name.empty() && file_name != "." && file_name != "..")
        target = free_target(folder, file_name);
      // Only a successful clone takes the clip out of the project; with no free name or a failed
      // clone it is counted and kept there.
      if (target && transfer::clone_file_checked(clip.path, *target)) {
        cloned.push_back(*target);
        placed[i] = true;
        ++shorts.adet;
      } else {
        ++shorts.baglanamayan;
      }
    }
    if (shorts.adet == 0 && !existed) fs::remove(folder, ec);
    shorts.klasor = folder.string();
  }
  LinkSelection kept;
  kept.name = selection.name;
  kept.skipped = selection.skipped;
  // The lists keep the ids of cloned clips; plan_link_sequences passes over ids it cannot find
  // among the clips.
  kept.shot_lists = selection.shot_lists;
  kept.selects = selection.selects;
  for (std::size_t i = 0; i < selection.clips.size(); ++i)
    if (!placed[i]) kept.clips.push_back(clone_link_clip(selection.clips[i]));
  auto result = write_project_files(kept, hedef, format, words);
  if (!result) return result;
  // Counted again over the full selection, because the cloned clips are delivered too. For a list
  // {1, 2} with 2 cloned, the count made from `kept` would call it incomplete.
  result->liste_eksik = incomplete_shot_lists(selection, clip_ids(selection.clips));
  result->kisalar = shorts;
  // The clones must be listed with the project files, since the history entry is made from
  // `written`.
  result->written.insert(result->written.end(), cloned.begin(), cloned.end());
  return result;
}

// The file-system error reaches only the log; the caller gets the general message.
std::string report_link_failure(const LinkFailure& failure) {
  if (failure.kind == LinkFailure::Kind::NoClips) return error_key_message("error.link.no_copies");
  write_log_line(kLogWarning, fill_in("Link: proje dosyası yazılamadı: {}", failure.error));
  return error_key_message("error.link.write");
}

std::expected<LinkResult, std::string> prepare_link_project(const db::ConnectionAccess& catalogue,
                                                            const LinkRequest& request) {
  // The checks that need no clip data come first, so a bad format, a disabled plugin or a missing
  // folder ends the export before any copy is looked at.
  auto format = project_format(request.bicim);
  if (!format) return std::unexpected(format.error());
  bool enabled = false;
  if (auto held =
          catalogue([&](db::Connection& db) { enabled = makine::plugin_enabled(db, "link"); });
      !held)
    return std::unexpected(held.error());
  if (!enabled) return std::unexpected(error_key_message("error.plugin.disabled"));
  const fs::path hedef = request.hedef;
  auto folder = look_on_volume(hedef, [hedef] {
    // The error_code form does not throw: a path that cannot be examined simply reads as no
    // folder.
    std::error_code ec;
    return fs::is_directory(hedef, ec);
  });
  if (!folder) return std::unexpected(volume_not_answering_error(folder.error()));
  if (!*folder) return std::unexpected(error_key_message("error.backend.folder_missing"));
  auto selected = select_link_clips(catalogue, request.ids, request.proje);
  if (!selected) return std::unexpected(std::move(selected).error());
  LinkSelection selection = std::move(*selected);
  // Reading a clip's tags may rightly take long: each is waited for while
  // its volume answers. After the first that does not, none is asked.
  std::optional<fs::path> silent;
  // `silent` works as a latch. The first volume that does not answer is stored there, and later
  // clips get an empty tag at once instead of waiting again.
  complete_link_clips(selection.clips, [&](const std::string& path) -> std::optional<std::string> {
    if (silent) return std::nullopt;
    auto tag = on_volumes({path}, [path] { return scan::read_timecode_tag(path); });
    if (!tag) silent = tag.error();
    return tag.value_or(std::nullopt);
  });
  // Shares the latch with the tags, so a volume that fell silent there stops these probes as well.
  count_link_audio_channels(
      selection.clips, [&](const std::string& path) -> std::optional<std::uint32_t> {
        if (silent) return std::nullopt;
        auto channels = on_volumes({path}, [path] { return probe_audio_channels(path); });
        if (!channels) silent = channels.error();
        return channels.value_or(std::nullopt);
      });
  // Looked at only after both passes. The empty values given meanwhile are placeholders, and this
  // return keeps them from being written into a project.
  if (silent) return std::unexpected(volume_not_answering_error(*silent));
  // The vertical clips are cloned from their copies into the folder.
  std::vector<fs::path> touched = {hedef};
  if (request.kisalar)
    for (const LinkClip& clip : selection.clips)
      if (clip.portrait) touched.emplace_back(clip.path);
  // The selection is moved in and the rest copied, so the call owns its data even if it outlasts
  // this function. `selection` must not be used below.
  auto written = on_volumes(touched, [selection = std::move(selection), hedef, format = *format,
                                      words = request.sozluk, kisalar = request.kisalar] {
    return write_link_project(selection, hedef, format, words, kisalar);
  });
  if (!written) return std::unexpected(volume_not_answering_error(written.error()));
  // Two layers again: the outer error was a silent volume, this one is the writer's own failure.
  if (!*written) return std::unexpected(report_link_failure(written->error()));
  // A delivery with a hash history must still verify with what was added.
  const std::time_t clock = std::time(nullptr);
  // The search for a history climbs through the parent folders, which may lie on other volumes, so
  // all of them are named to the watch. A clock that cannot be read, where time gives -1, is
  // passed on as 0.
  auto recorded =
      on_volumes(folder_and_above(hedef),
                 [hedef, files = (*written)->written,
                  now = clock > 0 ? static_cast<std::uint64_t>(clock) : std::uint64_t{0}] {
                   return record_written_files(hedef, files, now);
                 });
  // The project is already on disk here; a volume falling silent now turns the answer into an
  // error but leaves the files in place.
  if (!recorded) return std::unexpected(volume_not_answering_error(recorded.error()));
  return std::move(**written);
}

}  // namespace corvak::link
