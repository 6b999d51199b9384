/*
 * Extends an export plan with the files that accompany its clips, in one of two ways chosen by
 * `rules.yan_dosyalari_getir`. The light way keeps companions in their clip's target folder and
 * renames clip and companions as one group; the full way sorts proxies, sidecars and photos into a
 * folder per kind. Both see the source folders through ListingCache, whose listings stay in place
 * so that pointers into them can be kept during the call. Both fill a new item list and swap it
 * into the plan as the last step, after every check has passed.
 */
#include "disa_aktarma/yan.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "disa_aktarma/templates.h"
#include "runtime/files.h"
#include "runtime/fill.h"
#include "runtime/unicode_case.h"
#include "scan/video_selection.h"

namespace corvak::disa_aktarma {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

// Extensions here are lower case and without the dot. In the light way a copy takes these only
// when `kamera_onizlemeleri` is set, while a move takes them regardless.
constexpr std::array<std::string_view, 3> kLightPreviews = {"proxy", "lrv", "thm"};
constexpr std::array<std::string_view, 6> kLightAlways = {"xml", "srt", "wav",
                                                          "txt", "aae", "json"};
// "lrv" and "lrf" are absent because the full way tests them earlier, as proxies.
constexpr std::array<std::string_view, 11> kFullSidecars = {
    "thm", "srt", "xml", "gpx", "kml", "csv", "aae", "wav", "xmp", "json", "gpmf"};
// Matched by extension alone: a photo needs no likeness to a clip's name.
constexpr std::array<std::string_view, 17> kPhotos = {"jpg",  "jpeg", "dng",  "arw",  "cr2", "cr3",
                                                      "nef",  "raf",  "rw2",  "orf",  "png", "tif",
                                                      "tiff", "heic", "heif", "insp", "gpr"};

// Compares exactly, so callers lower-case the extension first.
template <std::size_t N>
bool in(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::ranges::find(set, v) != set.end();
}

// Changes ASCII letters only, so the bytes of other UTF-8 characters and the length stay as they
// are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_regular_followed(SourceStats& stats, const std::string& path) {
  const auto& st = stats.followed(path);
  return st && S_ISREG(st->st_mode);
}

// Without a "." `find` gives npos and the whole name is returned. "C0001.en.srt" gives "C0001",
// and a name starting with "." gives an empty stem.
std::string first_stem(std::string_view name) {
  return std::string(name.substr(0, name.find('.')));
}

struct ListedEntry {
  std::string path;
  std::string name;
};

struct Listing {
  std::vector<ListedEntry> entries;  // sorted by name, byte by byte
  // The light way's index: the entries' names up to the first ".", in lower
  // case, with their positions, sorted, so a clip looks only at its own names.
  std::vector<std::pair<std::string, std::size_t>> by_first_stem;

  // Positions of the entries whose lower-cased first stem is `key`, ascending.
  template <typename Out>
  void stems_equal_to(const std::string& key, Out& out) const {
    // The index is sorted by key and then position, so a run of equal keys yields its positions in
    // ascending order.
    auto from = std::ranges::lower_bound(by_first_stem, key, {},
                                         &std::pair<std::string, std::size_t>::first);
    for (; from != by_first_stem.end() && from->first == key; ++from) out.push_back(from->second);
  }
};

// Lets `by_prefix_` be searched with a string_view, without building a string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};

// Each source folder is read once per call.
class ListingCache {
 public:
  // Full way: only regular files that can be looked up, silently.
  explicit ListingCache(bool regular_only) : regular_only_(regular_only) {}
  // The pointer stays valid as long as the cache lives. Failures are not remembered: asking for
  // the same folder again reads it again.
  std::expected<const Listing*, std::string> of(const fs::path& folder) {
    // Most clips ask with the spelling of an earlier one: a text lookup finds
    // it without comparing paths part by part.
    if (auto it = by_text_.find(folder.native()); it != by_text_.end()) return it->second;
    // Catches spellings that differ as text but are equal as paths, such as "/a//b" and "/a/b";
    // the new spelling is then remembered too.
    if (auto it = cache_.find(folder); it != cache_.end()) return remember(folder, it->second);
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return std::unexpected(ec.message());
    Listing listing;
    for (fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) return std::unexpected(ec.message());
      if (regular_only_) {
        // lstat does not follow links, so in the full way a symbolic link is skipped even when it
        // points to a regular file.
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
      }
      // A listed path is the folder, "/" and the entry's name.
      const std::string& path = it->path().native();
      listing.entries.push_back({path, path.substr(path.rfind('/') + 1)});
    }
    // A failed increment turns the iterator into the end iterator, which stops the loop before the
    // check inside it can run; without this one a half-read folder would pass as complete.
    if (ec) return std::unexpected(ec.message());
    // Directory order is unspecified. Sorting makes it repeatable which entry is claimed first and
    // which of two clashing names gets numbered.
    std::ranges::sort(listing.entries, {}, &ListedEntry::name);
    // Built after the sort, because the index stores positions in the sorted entries.
    if (!regular_only_) {
      listing.by_first_stem.reserve(listing.entries.size());
      for (std::size_t i = 0; i < listing.entries.size(); ++i)
        listing.by_first_stem.emplace_back(lowercase_unicode(first_stem(listing.entries[i].name)),
                                           i);
      std::ranges::sort(listing.by_first_stem);
    }
    return remember(folder, cache_.emplace(folder, std::move(listing)).first->second);
  }

  // The listing of the folder that holds `source`, with the source's own
  // name; no listing when the path has no folder part. A path that ends in
  // a plain name is looked up by the text before it.
  std::expected<std::pair<const Listing*, std::string>, std::string> of_parent(
      const std::string& source) {
    const std::size_t slash = source.rfind('/');
    const bool plain = slash != std::string::npos && slash + 1 < source.size();
    if (plain) {
      if (auto it = by_prefix_.find(std::string_view(source).substr(0, slash));
          it != by_prefix_.end())
        return std::pair{it->second, source.substr(slash + 1)};
    }
    const fs::path path(source);
    // A null listing is not an error; the caller leaves such a clip without companions.
    if (!path.has_parent_path()) return std::pair<const Listing*, std::string>{nullptr, {}};
    auto listing = of(path.parent_path());
    if (!listing) return std::unexpected(std::move(listing).error());
    if (plain) by_prefix_.emplace(source.substr(0, slash), *listing);
    return std::pair{*listing, path.filename().native()};
  }

 private:
  const Listing* remember(const fs::path& folder, const Listing& listing) {
    by_text_.emplace(folder.native(), &listing);
    return &listing;
  }

  bool regular_only_;
  // Owns the listings. It must be a container whose elements never move, as std::map is, because
  // the two maps below hold pointers to them.
  std::map<fs::path, Listing> cache_;
  std::unordered_map<std::string, const Listing*> by_text_;
  std::unordered_map<std::string, const Listing*, TextHash, std::equal_to<>> by_prefix_;
};

// Copies the paths, so the set does not depend on the plan's items staying in place.
std::unordered_set<std::string> planned_sources(const Plan& plan) {
  std::unordered_set<std::string> out;
  for (const auto& item : plan.items) out.insert(item.old_path);
  return out;
}

// Companions are items too and count with their sizes; items with `ek` set add nothing.
std::int64_t clip_bytes(const std::vector<PlanItem>& items) {
  std::int64_t total = 0;
  for (const auto& item : items)
    if (!item.ek) total += item.size;
  return total;
}

// Looks at the entry itself, so a dangling link still occupies its name. Any lstat failure is
// answered as "not there".
bool entry_exists_nofollow(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

// ---- the light way ---------------------------------------------------------

struct LightCompanion {
  std::string path;
  // What follows the clip's stem, in the source's spelling: "M01.XML" for C0001M01.XML beside
  // C0001.MP4. Appended to the clip's new stem it gives the target name.
  std::string suffix;
  std::int64_t size = 0;
};

// The entries beside a clip that may travel with it, judged by name alone.
struct LightCandidates {
  std::string stem_lower;
  // These point into the listings of the cache in collect_light and must not outlive it.
  std::vector<const ListedEntry*> entries;
};

// Works in two passes: the first picks candidates by name, the second checks their statuses,
// settles names and builds the items. The second consumes the statuses in exactly the order in
// which the first queued the paths.
std::expected<void, std::string> collect_light(Plan& plan, const Rules& rules,
                                               const std::optional<fs::path>& root,
                                               SourceStats& stats) {
  // The plan's items stay as they are until the end, so their paths can be
  // looked up in place.
  std::unordered_set<std::string_view> planned;
  for (const auto& item : plan.items) planned.insert(item.old_path);
  // Each item's folder and lower-cased name are worked out once: every clip
  // asks about them again when it takes its companions.
  std::unordered_map<std::string, TakenNames> taken;
  // Pointers to unordered_map values survive rehashing, so adding further folders to `taken` does
  // not spoil the earlier ones.
  std::vector<TakenNames*> folder_of;
  std::vector<std::string> lowered;
  folder_of.reserve(plan.items.size());
  lowered.reserve(plan.items.size());
  for (const auto& item : plan.items) {
    folder_of.push_back(&taken[item.dir]);
    lowered.push_back(lowercase_unicode(item.new_name));
    // Every clip's name is entered before any companion is placed, so an early clip's companion
    // cannot take the name of a later clip.
    folder_of.back()->insert(lowered.back());
  }
  // The companion's name is lowered to test it and again to take it.
  std::string memo_in, memo_out;
  // The reference is to the one-entry memo: the next call with another text overwrites it, so use
  // the result at once.
  const auto lower = [&](const std::string& text) -> const std::string& {
    if (text != memo_in) {
      memo_out = lowercase_unicode(text);
      memo_in = text;
    }
    return memo_out;
  };
  ListingCache listings(false);
  const bool move = rules.mode == "move";
  // First every clip's candidates by name, so their statuses can be read
  // together; a folder that cannot be listed ends this at its clip.
  std::vector<std::optional<LightCandidates>> per_item(plan.items.size());
  // Held with the clip's position instead of returned at once, so that a status or naming error of
  // an earlier clip is still the one reported.
  std::optional<std::pair<std::size_t, std::string>> listing_error;
  std::vector<const std::string*> to_read;
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    const PlanItem& clip = plan.items[i];
    // Clips skipped here get no `per_item` entry, and the second pass hands them on unchanged.
    if (clip.yan_dosya || !is_regular_followed(stats, clip.old_path)) continue;
    auto place = listings.of_parent(clip.old_path);
    if (!place) {
      listing_error.emplace(i, std::move(place).error());
      break;
    }
    if (!place->first) continue;
    const Listing& listing = *place->first;
    LightCandidates found{lowercase_unicode(first_stem(place->second)), {}};
    const std::string& stem_lower = found.stem_lower;
    // Only names that can belong to the clip: its own stem, or the stem
    // followed by "m01" (C0001M01.XML beside C0001.MP4).
    std::vector<std::size_t> candidates;
    for (const std::string& key : {stem_lower, stem_lower + "m01"})
      listing.stems_equal_to(key, candidates);
    // The two keys give two separate runs; sorting the positions brings the candidates back into
    // name order. No entry can appear twice, since it has just one first stem.
    std::ranges::sort(candidates);
    for (const std::size_t at : candidates) {
      const ListedEntry& entry = listing.entries[at];
      const std::string& name = entry.name;
      const std::string ext = lowercase_unicode(split_name_extension(name).second);
      const bool preview = in(kLightPreviews, ext);
      if (name.starts_with('.') || planned.contains(entry.path)) continue;
      // A second video with the same stem is not a companion. Previews are exempt, in case their
      // extension also counts as video.
      if (scan::is_video_extension(ext) && !preview) continue;
      // The index lets through any extension after "m01"; this narrows it to XML, so C0001M01.TXT
      // is dropped beside C0001.MP4.
      if (!sidecar_belongs_to_clip(stem_lower, name)) continue;
      // A copy takes C0001.SRT always, C0001.THM only with `kamera_onizlemeleri`, and C0001.PDF
      // not at all. A move takes all three, so nothing of the clip's stays behind for its
      // extension.
      if (!move && !in(kLightAlways, ext) && !(preview && rules.kamera_onizlemeleri)) continue;
      found.entries.push_back(&entry);
      // Must stay paired with the push above: the second pass matches statuses to entries by count
      // alone.
      to_read.push_back(&entry.path);
    }
    per_item[i] = std::move(found);
  }
  const std::vector<PathStatus> statuses = read_statuses(to_read, false);
  std::size_t next_status = 0;
  std::vector<PlanItem> out;
  out.reserve(plan.items.size() + to_read.size());
  for (std::size_t i = 0; i < plan.items.size(); ++i) {
    // Reached only once every earlier clip has gone through without an error of its own.
    if (listing_error && listing_error->first == i)
      return std::unexpected(std::move(listing_error->second));
    PlanItem clip = plan.items[i];
    if (!per_item[i]) {
      out.push_back(std::move(clip));
      continue;
    }
    const std::string& stem_lower = per_item[i]->stem_lower;
    std::vector<LightCompanion> found;
    for (const ListedEntry* entry : per_item[i]->entries) {
      const std::string& name = entry->name;
      const PathStatus& status = statuses[next_status++];
      if (!status.st) return std::unexpected(os_error_text(status.error));
      // Unlike the full way, which skips such entries, a matching directory or other non-regular
      // entry ends the whole collection here.
      if (!S_ISREG(status.st->st_mode))
        return std::unexpected(fill_in("yan dosya normal dosya değil: {}", entry->path));
      std::size_t cut = std::min(name.find('.'), name.size());
      // A stem that differs must be the "m01" form, so the cut goes back by those three bytes. For
      // C0001M01.XML the dot is at 8 and "c0001m01" is not "c0001", so the cut is 5 and the suffix
      // "M01.XML". For C0001.en.srt the cut stays at 5, giving ".en.srt".
      if (lowercase_unicode(name.substr(0, cut)) != stem_lower) cut = cut >= 3 ? cut - 3 : 0;
      // A byte of the form 10xxxxxx continues a UTF-8 character. Cutting there would split the
      // character and make a broken name, so it is refused.
      if (cut < name.size() && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        return std::unexpected(std::string("yan dosya adı okunamadı"));
      found.push_back(
          {entry->path, name.substr(cut), static_cast<std::int64_t>(status.st->st_size)});
    }
    auto& folder_taken = *folder_of[i];
    const std::string own_name = clip.new_name;
    if (!found.empty()) {
      // The clip's own name would otherwise count as taken and force a number on every clip with
      // companions. The name finally chosen is entered again below.
      folder_taken.erase(lowered[i]);
      const std::optional<fs::path> target_folder =
          root ? std::optional<fs::path>(clip.dir.empty() ? *root : *root / clip.dir)
               : std::nullopt;
      const auto name_taken = [&](const std::string& n) {
        return folder_taken.contains(n == own_name ? lowered[i] : lower(n)) ||
               (target_folder && entry_exists_nofollow(*target_folder / n));
      };
      // A candidate is accepted only if the clip and all its companions are free under it. With
      // A.mp4 free but A.srt already in the target folder, the clip is numbered as well, so the
      // group keeps one stem.
      auto [name,
            numbered] = unique_numbered_name(clip.new_name, [&](const std::string& candidate) {
        if (name_taken(candidate)) return true;
        const std::string candidate_stem = split_name_extension(candidate).first;
        return std::ranges::any_of(
            found, [&](const LightCompanion& c) { return name_taken(candidate_stem + c.suffix); });
      });
      clip.new_name = name;
      // Only ever sets the flag: a clip numbered earlier stays marked.
      if (numbered) clip.numaralandi = true;
    }
    folder_taken.insert(clip.new_name == own_name ? lowered[i] : lowercase_unicode(clip.new_name));
    const std::string new_stem = split_name_extension(clip.new_name).first;
    const std::size_t at = out.size();
    out.push_back(std::move(clip));
    for (const auto& c : found) {
      const std::string target = new_stem + c.suffix;
      // Fails when two companions differ only in case: C0001.SRT and C0001.srt would both become
      // the same lower-cased name.
      if (!folder_taken.insert(lower(target)).second)
        return std::unexpected(std::string("yan dosyalar aynı hedef adını alıyor"));
      // `owner` refers into `out`, so the companion is built in full before `out` grows.
      const PlanItem& owner = out[at];
      PlanItem companion{owner.file_id, c.path,         owner.dir,
                         target,        c.size,         owner.numaralandi,
                         owner.ek,      owner.old_path, owner.yalniz_kopya};
      out.push_back(std::move(companion));
    }
  }
  // From here the views in `planned` no longer point at live items; nothing may look them up after
  // this.
  plan.items = std::move(out);
  plan.total_bytes = clip_bytes(plan.items);
  return {};
}

// ---- the full way ----------------------------------------------------------

enum class CompanionKind { Proxy, Sidecar, Photo };

// `key` is looked up in `rules.kova_adlari`; `default_folder` serves when no usable name is found
// there.
struct KindInfo {
  std::string_view key;
  std::string_view default_folder;
};
KindInfo info_of(CompanionKind kind) {
  switch (kind) {
    case CompanionKind::Proxy:
      return {"proxy", "Proxy"};
    case CompanionKind::Sidecar:
      return {"yan_dosyalar", "Companion files"};
    default:
      return {"fotograflar", "Photos"};
  }
}

// An empty text is not a number.
bool all_ascii_digits(std::string_view s) {
  return !s.empty() && std::ranges::all_of(s, [](char c) { return c >= '0' && c <= '9'; });
}

// GX010123 or GH010123 pairs with GL010123: the letters may be in either case, but all six digits
// must agree, so GL010124 does not match.
bool gopro_pair(std::string_view clip_stem, std::string_view entry_stem) {
  if (clip_stem.size() != 8 || entry_stem.size() != 8) return false;
  const std::string c = ascii_lower(clip_stem.substr(0, 2)),
                    e = ascii_lower(entry_stem.substr(0, 2));
  if ((c != "gx" && c != "gh") || e != "gl") return false;
  return all_ascii_digits(clip_stem.substr(2)) && clip_stem.substr(2) == entry_stem.substr(2);
}

// Keeps empty parts: "a__b" gives "a", "" and "b". The exact part counts tested below rely on
// this.
Texts split_underscores(std::string_view s) {
  Texts parts;
  std::size_t start = 0;
  for (std::size_t at; (at = s.find('_', start)) != std::string_view::npos; start = at + 1)
    parts.emplace_back(s.substr(start, at - start));
  parts.emplace_back(s.substr(start));
  return parts;
}

// VID_12345678_123456_00_001 pairs with LRV_12345678_123456_11_001. The fourth part is left out of
// the comparison and may differ; the second, third and fifth must be equal and numeric.
bool camera360_pair(std::string_view clip_stem, std::string_view entry_stem) {
  const Texts c = split_underscores(clip_stem), e = split_underscores(entry_stem);
  if (c.size() != 5 || e.size() != 5) return false;
  if (ascii_lower(c[0]) != "vid" || ascii_lower(e[0]) != "lrv") return false;
  if (c[1] != e[1] || c[2] != e[2] || c[4] != e[4]) return false;
  return c[1].size() == 8 && all_ascii_digits(c[1]) && c[2].size() == 6 && all_ascii_digits(c[2]) &&
         all_ascii_digits(c[4]);
}

// Meant for a single run: the claimed files, the names taken and the photos gather over all clips,
// and `run` moves the photos out at its end.
class FullWay {
 public:
  FullWay(const Plan& plan, const Rules& rules, const std::optional<fs::path>& root,
          SourceStats& stats)
      : planned_(planned_sources(plan)), rules_(rules), root_(root), stats_(stats) {}

  std::expected<void, std::string> run(Plan& plan) {
    std::vector<std::vector<PlanItem>> companions(plan.items.size());
    bool any = false;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
      const PlanItem& clip = plan.items[i];
      const fs::path source(clip.old_path);
      if (clip.ek || clip.yan_dosya || !is_regular_followed(stats_, clip.old_path) ||
          !source.has_parent_path())
        continue;
      auto listing = listings_.of(source.parent_path());
      if (!listing) return std::unexpected(std::move(listing).error());
      if (auto done = clip_entries(clip, **listing, companions[i]); !done) return done;
      // Photos belong to the folder, not to a clip, so each folder is searched once and its photos
      // carry the `file_id` and path of the first eligible clip found there.
      if (photo_folders_.insert(source.parent_path()).second) {
        if (auto done = photos_of(clip, **listing); !done) return done;
      }
      any = any || !companions[i].empty();
    }
    // With nothing to add, the plan keeps its items, folders and total exactly as given.
    if (!any && photos_.empty()) return {};
    std::vector<PlanItem> out;
    for (std::size_t i = 0; i < plan.items.size(); ++i) {
      out.push_back(plan.items[i]);
      for (auto& c : companions[i]) out.push_back(std::move(c));
    }
    // Companions follow directly after their clip; photos come after all clips.
    for (auto& p : photos_) out.push_back(std::move(p));
    // The set merges the folders already planned with the new ones, leaving each once and in
    // sorted order.
    std::set<std::string> dirs(plan.dirs.begin(), plan.dirs.end());
    for (const auto& item : out)
      if (!item.dir.empty()) dirs.insert(item.dir);
    plan.dirs.assign(dirs.begin(), dirs.end());
    plan.items = std::move(out);
    plan.total_bytes = clip_bytes(plan.items);
    return {};
  }

 private:
  std::expected<void, std::string> clip_entries(const PlanItem& clip, const Listing& listing,
                                                std::vector<PlanItem>& found) {
    const std::string clip_name = fs::path(clip.old_path).filename().native();
    const auto [clip_stem, clip_ext_written] = split_name_extension(clip_name);
    const std::string new_stem = split_name_extension(clip.new_name).first;
    const std::string c = lowercase_unicode(clip_ext_written);
    for (const auto& entry : listing.entries) {
      const std::string& name = entry.name;
      // Once claimed, an entry is out of reach for later clips: when two clips could match it, the
      // earlier one in the plan gets it.
      if (planned_.contains(entry.path) || claimed_.contains(entry.path)) continue;
      if (name.starts_with('.') || ascii_lower(name) == ascii_lower(clip_name)) continue;
      const auto [entry_stem, ext_written] = split_name_extension(name);
      if (clip_stem.empty() || c.empty() || entry_stem.empty() || ext_written.empty()) continue;
      const std::string e = lowercase_unicode(ext_written);
      const bool same_stem = ascii_lower(entry_stem) == ascii_lower(clip_stem);
      std::optional<CompanionKind> kind;
      std::string suffix = "." + ext_written;
      // Proxies are tested before sidecars. GX010123.MP4 takes GL010123.LRV as a proxy and,
      // further down, GL010123.THM as a sidecar.
      if (e == "lrv" && (same_stem || gopro_pair(clip_stem, entry_stem))) {
        kind = CompanionKind::Proxy;
      } else if (e == "lrf" && same_stem) {
        // Here the smaller twin may have the clip's own extension, so the name pattern alone tells
        // it from an ordinary second video.
        kind = CompanionKind::Proxy;
      } else if ((e == c || e == "lrv") && camera360_pair(clip_stem, entry_stem)) {
        kind = CompanionKind::Proxy;
      } else if (in(kFullSidecars, e)) {
        if (same_stem || (e == "thm" && gopro_pair(clip_stem, entry_stem))) {
          kind = CompanionKind::Sidecar;
        } else if (e == "xml" && ascii_lower(entry_stem) == ascii_lower(clip_stem) + "m01") {
          kind = CompanionKind::Sidecar;
          // Written with a capital M whatever the source's case; the extension keeps its spelling.
          suffix = "M01." + ext_written;
        }
      }
      if (!kind) continue;
      claimed_.insert(entry.path);
      auto item = plan_companion_item(*kind, clip, entry.path, new_stem + suffix);
      if (!item) return std::unexpected(std::move(item).error());
      found.push_back(std::move(*item));
    }
    return {};
  }

  std::expected<void, std::string> photos_of(const PlanItem& clip, const Listing& listing) {
    for (const auto& entry : listing.entries) {
      const std::string& name = entry.name;
      if (name.starts_with('.')) continue;
      const auto [stem, ext] = split_name_extension(name);
      if (stem.empty() || ext.empty() || !in(kPhotos, lowercase_unicode(ext))) continue;
      // Claiming comes last in the test, so a file already planned as an item of its own is not
      // claimed as a photo.
      if (planned_.contains(entry.path) || !claimed_.insert(entry.path).second) continue;
      // A photo keeps its own name, apart from a number on a clash, while other companions take
      // the clip's new stem.
      auto item = plan_companion_item(CompanionKind::Photo, clip, entry.path, name);
      if (!item) return std::unexpected(std::move(item).error());
      photos_.push_back(std::move(*item));
    }
    return {};
  }

  // Picks the folder by kind and a free name within it. Each companion is numbered by itself, so
  // its number can differ from its clip's, unlike in the light way.
  std::expected<PlanItem, std::string> plan_companion_item(CompanionKind kind, const PlanItem& clip,
                                                           const fs::path& path,
                                                           const std::string& target) {
    struct stat st {};
    // The listing left out entries it could not look up; one that has vanished since then is an
    // error.
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(os_error_text(errno));
    const KindInfo info = info_of(kind);
    std::string folder;
    if (auto it = rules_.kova_adlari.find(std::string(info.key)); it != rules_.kova_adlari.end())
      folder = clean_path_component(it->second);
    // Covers both a missing rule and a name of which cleaning leaves nothing.
    if (folder.empty()) folder = info.default_folder;
    // Kept by folder name, not by kind: if the rules send two kinds to one folder, they share its
    // taken names.
    auto& taken = folder_taken_[folder];
    auto [name, numbered] = unique_numbered_name(target, [&](const std::string& candidate) {
      // Names clash regardless of case. The disk is consulted only when a root is given; otherwise
      // only names taken in this run count.
      return taken.contains(lowercase_unicode(candidate)) ||
             (root_ && name_taken_on_disk(*root_ / folder, candidate, path));
    });
    taken.insert(lowercase_unicode(name));
    return PlanItem{clip.file_id,
                    path.native(),
                    folder,
                    name,
                    static_cast<std::int64_t>(st.st_size),
                    numbered,
                    false,
                    clip.old_path,
                    kind == CompanionKind::Photo};
  }

  std::unordered_set<std::string> planned_;
  // Held by reference, like `stats_`, so both must outlive the object.
  const Rules& rules_;
  std::optional<fs::path> root_;
  SourceStats& stats_;
  ListingCache listings_{true};
  std::unordered_set<std::string> claimed_;
  std::set<fs::path> photo_folders_;
  std::unordered_map<std::string, TakenNames> folder_taken_;
  std::vector<PlanItem> photos_;
};

}  // namespace

std::expected<void, std::string> collect_sidecars(Plan& plan, const Rules& rules,
                                                  const std::optional<fs::path>& project_root,
                                                  SourceStats* stats) {
  // Serves callers that share no statuses; it lasts for this call only.
  SourceStats own;
  SourceStats& sources = stats ? *stats : own;
  // Neither way changes the plan before it has every item, so an error
  // leaves the caller's plan untouched.
  return rules.yan_dosyalari_getir ? FullWay(plan, rules, project_root, sources).run(plan)
                                   : collect_light(plan, rules, project_root, sources);
}

// `name` is lowered here but `stem` is compared as given, so a stem with capitals would never
// match. "c0001" accepts C0001.en.srt and C0001M01.XML, but not C00012.XML. An empty stem is
// refused, or it would match every name that starts with ".".
bool sidecar_belongs_to_clip(std::string_view stem, std::string_view name) {
  if (stem.empty()) return false;
  const std::string lower = lowercase_unicode(name);
  if (lowercase_unicode(first_stem(name)) == stem) return true;
  return lower == std::string(stem) + "m01.xml";
}

}  // namespace corvak::disa_aktarma
