/*
 * Builds a CSV sheet of file names, folders, keywords and comments for a selection of clips and
 * writes it beside the project file. Rows are gathered as UTF-8 text, one per clip that has a
 * usable file name, and the whole sheet is converted to UTF-16 in a single step at the end.
 * Building the bytes touches no file, so the writer creates its output only once it knows there is
 * something to put in it.
 */
#include "link/resolve.h"

#include <unistd.h>

#include <cstdio>

#include "link/araclar.h"
#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::link {
namespace {

// Order is folders, tags, camera, recording keyword. Entries that are blank after trimming are
// dropped, but the others are joined untrimmed, and repeated ones stay.
std::string keywords_field(const LinkClip& clip, const Sozluk& words) {
  std::vector<std::string> entries = clip.folders;
  entries.insert(entries.end(), clip.tags.begin(), clip.tags.end());
  if (clip.camera) entries.push_back(*clip.camera);
  if (clip.recording) entries.push_back(recording_keyword(words.kayit, *clip.recording));
  std::string joined;
  for (const std::string& entry : entries) {
    if (trim_unicode(entry).empty()) continue;
    if (!joined.empty()) joined += ", ";
    joined += entry;
  }
  return joined;
}

// Line breaks in the note become " | ", which keeps the cell on one line. The note "A\r\n\nB" with
// a range from 0 to 65000 ms titled "X" gives "A | B | [0:00–1:05] X".
std::string comments_field(const LinkClip& clip) {
  std::vector<std::string> pieces;
  if (clip.note) {
    std::string_view note = *clip.note;
    while (true) {
      const auto cut = note.find('\n');
      std::string_view piece = note.substr(0, cut);
      if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
      std::string trimmed = trim_unicode(piece);
      if (!trimmed.empty()) pieces.push_back(std::move(trimmed));
      // Must come before the prefix is removed: npos + 1 wraps to 0, so the last piece would be
      // read again forever.
      if (cut == std::string_view::npos) break;
      note.remove_prefix(cut + 1);
    }
  }
  for (const LinkRange& range : clip.ranges) {
    std::string piece =
        "[" + sheet_time(range.start_ms) + "\u2013" + sheet_time(range.end_ms) + "]";
    if (range.title && !trim_unicode(*range.title).empty())
      piece += " " + trim_unicode(*range.title);
    if (range.note && !trim_unicode(*range.note).empty()) piece += " " + trim_unicode(*range.note);
    pieces.push_back(std::move(piece));
  }
  std::string joined;
  for (const std::string& piece : pieces) joined += (joined.empty() ? "" : " | ") + piece;
  return joined;
}

}  // namespace

std::string sheet_time(std::int64_t ms) {
  // Rounds down to whole seconds, so 59999 ms shows as "0:59"; negative times show as "0:00".
  const std::int64_t s = ms < 0 ? 0 : ms / 1000;
  char buffer[48];
  if (s < 3600)
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  else
    std::snprintf(buffer, sizeof buffer, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  return buffer;
}

std::string utf16le(std::string_view raw) {
  // The decoder below takes the length of each sequence from its lead byte and checks nothing, so
  // the text goes through utf8_lossy first.
  const std::string text = utf8_lossy(raw);
  std::string out;
  const auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp = 0;
    std::size_t len = 1;
    if (c < 0x80)
      cp = c;
    else if (c < 0xE0) {
      cp = c & 0x1F;
      len = 2;
    } else if (c < 0xF0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    i += len;
    // Code points above the 16-bit range become a surrogate pair: U+1F600 less 0x10000 is 0xF600,
    // which gives 0xD83D and 0xDE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::optional<std::string> resolve_sheet_bytes(const LinkSelection& selection,
                                               const Sozluk& words) {
  std::string rows;
  for (const LinkClip& clip : selection.clips) {
    const std::filesystem::path copy(clip.path);
    const std::string file_name = copy.filename().string();
    // A path that ends in a slash has an empty file name; such clips get no row.
    if (file_name.empty() || file_name == "." || file_name == "..") continue;
    const std::string folder = copy.has_parent_path() ? copy.parent_path().string() : std::string();
    rows += quote_csv_field(file_name) + "," + quote_csv_field(folder) + "," +
            quote_csv_field(keywords_field(clip, words)) + "," +
            quote_csv_field(comments_field(clip)) + "\r\n";
  }
  if (rows.empty()) return std::nullopt;
  // The byte-order mark is added as raw bytes outside the conversion, since FF FE is not valid
  // UTF-8.
  return std::string("\xFF\xFE") +
         utf16le("\"File Name\",\"Clip Directory\",\"Keywords\",\"Comments\"\r\n" + rows);
}

std::optional<std::filesystem::path> write_resolve_sheet(
    const LinkSelection& selection, const Sozluk& words, const std::filesystem::path& folder,
    const std::filesystem::path& project_file) {
  const auto bytes = resolve_sheet_bytes(selection, words);
  if (!bytes) return std::nullopt;
  auto file =
      create_unique_project_file(folder, project_file.stem().string() + " \u2014 Resolve", "csv");
  if (!file) {
    write_log_line(kLogWarning, fill_in("Resolve CSV açılamadı: {}", file.error()));
    return std::nullopt;
  }
  auto wrote = write_all_and_sync(file->fd, *bytes);
  if (!wrote) write_log_line(kLogWarning, fill_in("Resolve CSV yazılamadı: {}", wrote.error()));
  ::close(file->fd);
  // Checked again only here so that the descriptor is closed on failure too.
  if (!wrote) return std::nullopt;
  return file->path;
}

}  // namespace corvak::link
