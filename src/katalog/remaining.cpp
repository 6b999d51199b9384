/*
 * Builds two reports: the files in the source folders that the catalogue lacks, and the live clips
 * with a capability flag at 0, grouped by reason. For the first, the roots and catalogued paths
 * are copied out under the lock, then the roots are walked one after another without it. A single
 * tally passes from walk to walk, so the cap, the groups and the set of folders already seen span
 * all roots. The second is one grouped query over a connection the caller has locked.
 */
#include "katalog/remaining.h"

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <memory>
#include <ranges>
#include <set>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "db/file_rows.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::katalog {
namespace fs = std::filesystem;
namespace {

// Unused places in `extensions` are empty views, which is why the lookup skips empty entries.
// Seventeen is the length of the longest list, so a longer one needs a larger array.
struct Kind {
  std::string_view tur;
  std::array<std::string_view, 17> extensions;
};

// In report order; the last kind takes everything else.
constexpr std::array<Kind, 5> kKinds = {{
    {"kamera_onizlemesi", {"lrv", "thm", "glv", "sec"}},
    {"metadata", {"json", "xml", "txt", "log", "csv", "ini", "bin", "cfg"}},
    {"video",
     {"mp4", "mov", "m4v", "avi", "mkv", "mts", "mpg", "wmv", "flv", "3gp", "r3d", "mxf", "m2ts",
      "mpeg", "webm", "insv", "braw"}},
    {"fotograf", {"jpg", "jpeg", "png", "tif", "tiff", "heic", "heif", "webp"}},
    {"ham_fotograf", {"dng", "raw", "arw", "cr2", "cr3", "nef", "orf", "rw2", "raf", "insp"}},
}};
constexpr std::string_view kUnknownKind = "bilinmeyen";

// Returns a position in kKinds, or kKinds.size() for anything unrecognised, which is also the
// index of the extra last group in the tally. Just the part after the last dot counts, with ASCII
// letters lowered: "GX01.LRV" gives "lrv" and 0, while "a.tar.gz" gives "gz" and 5. No dot,
// nothing after it, or invalid UTF-8 also gives 5.
std::size_t kind_index(const std::string& file_name) {
  const auto dot = file_name.rfind('.');
  if (dot == std::string::npos) return kKinds.size();
  std::string extension = file_name.substr(dot + 1);
  if (extension.empty() || !is_valid_utf8(extension)) return kKinds.size();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (std::size_t i = 0; i < kKinds.size(); ++i)
    for (std::string_view known : kKinds[i].extensions)
      if (!known.empty() && known == extension) return i;
  return kKinds.size();
}

std::string_view kind_word(std::size_t index) {
  return index < kKinds.size() ? kKinds[index].tur : kUnknownKind;
}

// What the walks have found so far, carried from one root to the next.
struct Tally {
  RemainingFiles report;
  // One place longer than kKinds, so that the index for unknown kinds has a group of its own.
  std::array<RemainingGroup, kKinds.size() + 1> groups;
  // Followed links can lead back up the tree: each folder is walked once.
  std::set<std::pair<dev_t, ino_t>> walked;
  // Files looked at, catalogued ones included, so this can be far above report.toplam. It is what
  // the cap is measured against.
  std::uint64_t counted = 0;
  bool capped = false;
};

void walk_from(const fs::path& root, const std::unordered_set<std::string>& catalogued,
               Tally& tally) {
  RemainingFiles& report = tally.report;
  // An explicit stack instead of recursion: folder depth costs heap, not call stack, and the
  // folder found last is entered first.
  std::vector<fs::path> stack{root};
  while (!stack.empty() && !tally.capped) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    struct stat dir_st {};
    // A folder whose stat fails is not skipped here; it goes on to the iterator, whose own error
    // then marks the report.
    if (::stat(dir.c_str(), &dir_st) == 0 &&
        !tally.walked.insert({dir_st.st_dev, dir_st.st_ino}).second)
      continue;
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    if (ec) {
      report.okunamadi = true;
      continue;
    }
    for (; !ec && it != end; it.increment(ec)) {
      // Tested before each entry, so a tree that ends at exactly 20000 files is not capped; one
      // further entry is needed.
      if (tally.counted >= kMostRemainingFiles) {
        tally.capped = true;
        break;
      }
      const fs::path path = it->path();
      const std::string name = path.filename().native();
      if (name.starts_with('.')) continue;
      struct stat st {};
      const bool readable = ::stat(path.c_str(), &st) == 0;
      if (readable && S_ISDIR(st.st_mode)) {
        stack.push_back(path);
        continue;
      }
      // An entry that cannot be examined, such as a dangling link, still counts as a file, with
      // size 0.
      ++tally.counted;
      // The path goes through utf8_lossy because the set holds text read from the database, and
      // raw file-system bytes need not be valid UTF-8.
      if (catalogued.contains(utf8_lossy(path.native()))) continue;
      const std::uint64_t size = readable ? static_cast<std::uint64_t>(st.st_size) : 0;
      RemainingGroup& group = tally.groups[kind_index(name)];
      group.adet += 1;
      group.bayt += size;
      if (group.ornekler.size() < kRemainingSamples) group.ornekler.push_back(utf8_lossy(name));
      report.toplam += 1;
      report.bayt += size;
    }
    if (ec) report.okunamadi = true;
  }
}

}  // namespace

std::string_view remaining_kind(const std::string& file_name) {
  return kind_word(kind_index(file_name));
}

std::expected<RemainingFiles, std::string> remaining_files(Guarded<db::Connection>& catalogue) {
  std::vector<std::string> roots;
  std::unordered_set<std::string> catalogued;
  {
    auto held = catalogue.lock();
    if (!held) return std::unexpected(held.error());
    auto sources = db::load_source_rows(**held);
    if (!sources) return std::unexpected(sources.error().message);
    for (auto& source : *sources) roots.push_back(std::move(source.path));
    auto statement = (**held).prepare("SELECT path FROM files");
    if (!statement) return std::unexpected(statement.error().message);
    for (;;) {
      auto more = statement->step();
      if (!more) return std::unexpected(more.error().message);
      if (!*more) break;
      if (auto path = statement->column_optional_text(0)) catalogued.insert(std::move(*path));
    }
  }

  // Each root may lie on a card or share that stops answering: its walk is
  // a watched call of its own, which owns a copy of the tally so far. A
  // root whose volume does not answer is one that could not be listed.
  const auto known = std::make_shared<const std::unordered_set<std::string>>(std::move(catalogued));
  Tally tally;
  for (std::size_t i = 0; i < tally.groups.size(); ++i)
    tally.groups[i].tur = std::string(kind_word(i));
  // The last root first, as the walk has always gone.
  for (const auto& root : std::views::reverse(roots)) {
    if (tally.capped) break;
    // The lambda works on its own copy, so `tally` changes only when the answer is assigned back.
    // If the volume does not answer, whatever that walk found is dropped whole, its counts and
    // seen folders included, and the next root starts from the last complete state.
    auto walked = call_on_volume_while_it_answers(fs::path(root), [root, known, tally]() mutable {
      walk_from(root, *known, tally);
      return tally;
    });
    if (walked.answered()) {
      tally = std::move(*walked.value);
    } else {
      tally.report.okunamadi = true;
      write_log_line(kLogWarning, fill_in("kaynak klasör taranamadı ({}): {}", root,
                                          volume_not_answering_error(walked.volume)));
    }
  }
  RemainingFiles report = std::move(tally.report);
  // A capped walk leaves files unseen, so the report is marked incomplete in the same way as for
  // an unlisted folder.
  if (tally.capped) report.okunamadi = true;
  auto& groups = tally.groups;
  for (auto& group : groups)
    if (group.adet > 0) report.kumeler.push_back(std::move(group));
  return report;
}

// An empty file is reported as 'bos_dosya' whatever reasons are stored; otherwise the first
// non-null reason wins, in the order catalogue, preview, analysis. A clip is listed when at least
// one flag equals 0; a null flag does not match by itself.
db::SqlResult<std::vector<CapabilityRow>> capability_report(db::Connection& db) {
  // The plus keeps the planner off the deleted_at index, which nearly every
  // clip is in: reading the table straight through is cheaper, in the same
  // order of clips.
  auto statement = db.prepare(
      "SELECT CASE WHEN size = 0 THEN 'bos_dosya' ELSE COALESCE(yetenek_katalog_neden, "
      "yetenek_onizleme_neden, yetenek_cozumleme_neden) END AS neden, COUNT(*), "
      "GROUP_CONCAT(file_name, char(10)) FROM files WHERE +deleted_at IS NULL AND (yetenek_katalog "
      "= 0 OR yetenek_onizleme = 0 OR yetenek_cozumleme = 0) GROUP BY neden ORDER BY COUNT(*) "
      "DESC");
  if (!statement) return std::unexpected(statement.error());
  std::vector<CapabilityRow> rows;
  for (;;) {
    auto more = statement->step();
    if (!more) return std::unexpected(more.error());
    if (!*more) break;
    CapabilityRow row;
    row.neden = statement->column_optional_text(0).value_or("bilinmiyor");
    row.adet = std::max<std::int64_t>(0, statement->column_int64(1));
    row.kalici = row.neden != "arac_yok";
    if (auto names = statement->column_optional_text(2)) {
      std::size_t from = 0;
      // Cuts the joined names at line feeds until there are enough samples. For "a.mp4" and
      // "b.mp4", 11 bytes joined, the cuts start at 0 and 6; then `from` becomes 12, past the
      // size, and the loop ends. The <= lets an empty last name through as an empty sample.
      while (row.ornekler.size() < kCapabilitySamples && from <= names->size()) {
        auto to = names->find('\n', from);
        if (to == std::string::npos) to = names->size();
        std::string line = names->substr(from, to - from);
        if (line.ends_with('\r')) line.pop_back();
        row.ornekler.push_back(std::move(line));
        from = to + 1;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace corvak::katalog
