/*
 * Makes smaller card covers for the .jpg and .heic files of a folder that need one, by running an
 * outside image tool. make_card_covers walks the folder and notes the identity of a cover to be
 * replaced; make_one_card_cover has the new picture made in a work directory; install_card_cover
 * moves it into place. That identity is compared again before the work and around the move, so a
 * cover that changed meanwhile is not replaced. The renames do not overwrite, and a process-wide
 * flag keeps passes from overlapping.
 */
#include "onbellek/card_covers.h"

#include <sys/stat.h>
#include <atomic>
#include <system_error>
#include <utility>

#include "platform/child_process.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "surec/limited_run.h"

namespace corvak::onbellek {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kCardSuffix = ".kart.jpg";
constexpr std::string_view kHalfCardSuffix = ".kart.yarim.jpg";

std::atomic<bool>& pass_running() {
  static std::atomic<bool> running{false};
  return running;
}

CoverIdentity identity_of(const struct stat& st) {
  return {.device = st.st_dev,
          .inode = st.st_ino,
          .size = st.st_size,
          .mtime_sec = st.st_mtim.tv_sec,
          .mtime_nsec = st.st_mtim.tv_nsec};
}

bool older(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec;
}

// Whether the source's card cover must be made (again).
bool cover_due(const fs::path& source, const fs::path& cover) {
  struct stat s {
  }, c{};
  if (::stat(source.c_str(), &s) != 0) return true;
  if (::stat(cover.c_str(), &c) != 0) return true;
  // A cover dated kCardCoverStaleUntil or before is due whatever the age of its source. Otherwise
  // it must be strictly older than the source; equal times do not make it due.
  return older(c.st_mtim, s.st_mtim) || c.st_mtim.tv_sec <= kCardCoverStaleUntil;
}

// The coder is named by the source's ending, so a file's own content never
// picks another reader.
Command resize_command(const CardCoverTool& tool, const fs::path& source, const fs::path& out) {
  const std::string name = source.filename().string();
  const std::string coder = name.ends_with(".heic") ? "heic:" : "jpeg:";
  // The ">" makes ImageMagick shrink only pictures larger than the box, with their proportions
  // kept.
  const std::string box =
      std::to_string(kCardCoverLongSide) + "x" + std::to_string(kCardCoverLongSide) + ">";
  return Command{tool.program,
                 {coder + source.string(), "-resize", box, "-quality",
                  std::to_string(kCardCoverQuality), "jpeg:" + out.string()}};
}

bool is_regular_file_nofollow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

std::optional<CoverIdentity> regular_file_identity(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return identity_of(st);
}

std::optional<fs::path> card_cover_path(const fs::path& source) {
  const std::string name = source.filename().string();
  if (!is_valid_utf8(name)) return std::nullopt;
  // Checked first because a card cover also ends in ".jpg": "a.jpg" gives "a.kart.jpg", which must
  // not lead to "a.kart.kart.jpg".
  if (name.ends_with(kCardSuffix) || name.ends_with(kHalfCardSuffix)) return std::nullopt;
  std::string stem;
  if (name.ends_with(".jpg"))
    stem = name.substr(0, name.size() - 4);
  else if (name.ends_with(".heic"))
    stem = name.substr(0, name.size() - 5);
  else
    return std::nullopt;
  return source.parent_path() / (stem + std::string(kCardSuffix));
}

bool install_card_cover(const fs::path& made, const fs::path& cover,
                        const std::optional<CoverIdentity>& expected) {
  // No cover was expected, so one that has appeared since makes the rename fail and stays as it
  // is.
  if (!expected) return rename_no_replace(made, cover).has_value();
  const auto now = regular_file_identity(cover);
  if (!now || *now != *expected) return false;
  // The old cover is moved into the work directory, not deleted, so that it can be put back if a
  // later step fails.
  const fs::path old = made.parent_path() / "eski.kart.jpg";
  if (!rename_no_replace(cover, old)) return false;
  // The cover could have been swapped between the check and the move: only
  // the very file checked may be replaced.
  if (const auto moved = regular_file_identity(old); moved && *moved == *now) {
    if (rename_no_replace(made, cover)) {
      std::error_code ec;
      if (!fs::remove(old, ec))
        write_log_line(kLogWarning, fill_in("eski kart kapağı temizlenemedi: {}",
                                            ec ? ec.message() : std::string("yok")));
      return true;
    }
  }
  // Putting it back does not overwrite either; if that fails, the old cover stays in the work
  // directory, which rmdir then cannot remove.
  if (auto back = rename_no_replace(old, cover); !back)
    write_log_line(kLogWarning, fill_in("eski kart kapağı {} konumunda korundu: {}", old.string(),
                                        back.error().message()));
  return false;
}

bool make_one_card_cover(const fs::path& source, const std::optional<CoverIdentity>& expected,
                         const CardCoverTool& tool) {
  const auto cover = card_cover_path(source);
  if (!cover) return false;
  struct stat st {};
  if (::lstat(cover->c_str(), &st) != 0) {
    // A cover that vanished meanwhile is not ours to make again now.
    if (expected || errno != ENOENT) return false;
  } else if (!expected || !S_ISREG(st.st_mode) || identity_of(st) != *expected) {
    return false;
  }
  const auto work = temp_name_beside(*cover);
  if (!work) return false;
  // mkdir fails when the name exists, so the directory is new and empty, and open to its owner
  // only.
  if (::mkdir(work->c_str(), 0700) != 0) return false;
  const fs::path made = *work / "kart.yarim.jpg";
  const auto run =
      run_tool_capture("kart kapağı", resize_command(tool, source, made), kCardCoverLimitSeconds);
  bool placed = run && run->success && is_regular_file_nofollow(made) &&
                install_card_cover(made, *cover, expected);
  if (!placed) {
    std::error_code ec;
    fs::remove(made, ec);
  }
  ::rmdir(work->c_str());  // only when empty: an old cover kept inside stays
  return placed;
}

std::size_t make_card_covers(const fs::path& thumbs, const CardCoverTool& tool) {
  // The exchange sets the flag and tells whether it was set already, so a second caller returns 0
  // without waiting.
  if (pass_running().exchange(true, std::memory_order_acq_rel)) return 0;
  std::size_t made = 0;
  std::error_code ec;
  fs::directory_iterator it(thumbs, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path source = it->path();
    const auto cover = card_cover_path(source);
    if (!cover || !cover_due(source, *cover)) continue;
    struct stat st {};
    std::optional<CoverIdentity> expected;
    // Only a regular file with a single link may be replaced. For a symbolic link or a file with
    // more names `expected` stays empty, and make_one_card_cover then refuses because something is
    // there.
    if (::lstat(cover->c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1)
      expected = identity_of(st);
    if (make_one_card_cover(source, expected, tool)) ++made;
  }
  pass_running().store(false, std::memory_order_release);
  if (made > 0) write_log_line(kLogInfo, fill_in("kart kapağı üretildi: {}", made));
  return made;
}

}  // namespace corvak::onbellek
