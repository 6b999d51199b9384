#pragma once
// Card covers: a small JPEG beside each full cover in the thumbs folder, which
// is all a card in the grid needs. A pass makes the missing and stale ones; it
// never replaces a file it did not expect to find, so a cover changed or
// swapped while the pass worked is left alone.
#include <sys/types.h>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace corvak::onbellek {

// Covers made at or before this time (seconds since 1970) came from an older
// rule and are made again at every pass.
inline constexpr std::int64_t kCardCoverStaleUntil = 1'793'681'999;
inline constexpr int kCardCoverLongSide = 512;
inline constexpr int kCardCoverQuality = 80;
inline constexpr std::uint64_t kCardCoverLimitSeconds = 20;

// What tells a cover apart from one put in its place meanwhile.
struct CoverIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t mtime_sec = 0;
  std::int64_t mtime_nsec = 0;
  bool operator==(const CoverIdentity&) const = default;
};

// The identity of a regular file (links not followed), or none.
std::optional<CoverIdentity> regular_file_identity(const std::filesystem::path& path);

// "A1.jpg" and "A1.heic" give "A1.kart.jpg" beside them; anything that is not
// a source picture (other endings, card covers themselves, names that are not
// UTF-8) gives none.
std::optional<std::filesystem::path> card_cover_path(const std::filesystem::path& source);

// The resizing program; tests point it elsewhere.
struct CardCoverTool {
  std::string program = "/usr/bin/convert";
};

// Moves `made` into place as `cover`: only when no cover exists (no expected
// identity), or when the cover is still exactly the expected file.
bool install_card_cover(const std::filesystem::path& made, const std::filesystem::path& cover,
                        const std::optional<CoverIdentity>& expected);

bool make_one_card_cover(const std::filesystem::path& source,
                         const std::optional<CoverIdentity>& expected,
                         const CardCoverTool& tool = {});

// Makes the folder's missing and stale card covers and gives their number;
// returns 0 at once while another pass runs. Every failure skips one cover.
std::size_t make_card_covers(const std::filesystem::path& thumbs, const CardCoverTool& tool = {});

}  // namespace corvak::onbellek
