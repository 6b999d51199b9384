// The export's delivery logs, read back to learn where each delivered file
// came from.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "mhl/onarim.h"
#include "runtime/text.h"

namespace corvak::mhl {

// Folders sit in the sorted order of their entries, and a subfolder's logs go in at the folder's
// own place, so the result is the same on each run whatever order the disk lists. With depth 1 the
// folder and its direct subfolders are searched; with 0 only the folder itself.
std::vector<fs::path> collect_delivery_logs(const fs::path& folder, int depth) {
  std::vector<fs::path> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  std::sort(entries.begin(), entries.end());
  std::vector<fs::path> logs;
  for (const auto& entry : entries) {
    struct stat st {};
    // The link itself is looked at, not what it names: a symbolic link is neither a directory nor
    // a regular file here, so it is passed over and cannot lead the search into a loop.
    if (::lstat(entry.c_str(), &st) != 0) continue;
    const std::string name = entry.filename();
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) {
        auto deeper = collect_delivery_logs(entry, depth - 1);
        logs.insert(logs.end(), deeper.begin(), deeper.end());
      }
    } else if (S_ISREG(st.st_mode) && name.size() >= 8 && name.starts_with("_Corvak_") &&
               name.ends_with(".csv")) {
      logs.push_back(entry);
    }
  }
  return logs;
}

// Undoes the quoting of csv_field: a comma inside quotes belongs to the field, and a doubled quote
// there stands for one. The line a,"b,""c""",d gives a, then b,"c", then d. An empty line gives
// one empty field.
std::vector<std::string> csv_line_fields(std::string_view line) {
  std::vector<std::string> fields(1);
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
        fields.back() += '"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (c == ',' && !quoted) {
      fields.emplace_back();
    } else {
      fields.back() += c;
    }
  }
  return fields;
}

namespace {

// Works on the text alone, so ".." is folded without asking the disk and links are not resolved.
// "/Volumes/./Kart/" gives Volumes and Kart.
std::vector<std::string> components(const fs::path& path) {
  std::vector<std::string> out;
  for (const auto& part : path.lexically_normal()) {
    if (part.empty() || part == "/" || part == ".") continue;
    out.push_back(part);
  }
  return out;
}

std::string joined(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) out += (out.empty() ? "" : "/") + parts[i];
  return out;
}

// The delivered file's path relative to the root; when the folder has moved
// since the log was written, the part after the root's own name.
std::optional<std::string> key_for(const fs::path& root, const fs::path& delivered) {
  const auto root_parts = components(fs::absolute(root));
  const auto parts = components(fs::absolute(delivered));
  // The length test comes first because std::equal reads as many parts as the root has.
  if (parts.size() > root_parts.size() &&
      std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
    return joined(parts, root_parts.size());
  }
  const auto name = root_final_name(root);
  if (!name) return std::nullopt;
  // Searched from the end, so the innermost folder with the root's name counts. With the root now
  // at /Volumes/B/Kart, a logged /Volumes/A/Kart/x/1.mov gives x/1.mov.
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (parts[i] != *name) continue;
    if (i + 1 == parts.size()) return std::nullopt;
    return joined(parts, i + 1);
  }
  return std::nullopt;
}

}  // namespace

std::map<std::string, std::string> delivery_source_map(const fs::path& root,
                                                       const std::vector<fs::path>& logs) {
  std::map<std::string, std::string> sources;
  for (const auto& log : logs) {
    std::ifstream in(log, std::ios::binary);
    if (!in) continue;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    const std::string text = std::move(buffer).str();
    if (!is_valid_utf8(text)) continue;
    const fs::path base = log.parent_path();
    // The lines are views into text, which therefore has to outlive the loop.
    std::string_view rest = text;
    while (!rest.empty()) {
      const auto end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with('#') || line.starts_with("Teslim,") || trim_white(line).empty())
        continue;
      const auto fields = csv_line_fields(line);
      // The second field is the delivered path and the third its source; a row lacking a source
      // tells nothing and is skipped.
      if (fields.size() < 3 || fields[2].empty()) continue;
      const fs::path delivered =
          fields[1].starts_with('/') ? fs::path(fields[1]) : base / fields[1];
      // A file named in several rows keeps the source of the last one read, so the order of the
      // logs decides.
      if (const auto key = key_for(root, delivered)) sources[*key] = fields[2];
    }
  }
  return sources;
}

}  // namespace corvak::mhl
