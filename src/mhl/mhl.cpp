#include "mhl/mhl.h"

#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>

#include <pugixml.hpp>

#include "runtime/files.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::mhl {

namespace {

constexpr std::string_view kManifestNs = "urn:ASC:MHL:v2.0";
constexpr std::string_view kDirectoryNs = "urn:ASC:MHL:DIRECTORY:v2.0";
// The application's version as the manifests name it.
constexpr std::string_view kToolVersion = "0.1.0";

// Element names compared without a namespace prefix, so a manifest written
// with "ascmhl:hash" reads like one written with the default namespace.
bool is_named(const pugi::xml_node& node, std::string_view local) {
  std::string_view name = node.name();
  if (const auto colon = name.find(':'); colon != std::string_view::npos)
    name.remove_prefix(colon + 1);
  return node.type() == pugi::node_element && name == local;
}

pugi::xml_node child_named(const pugi::xml_node& parent, std::string_view local) {
  for (const auto& child : parent.children()) {
    if (is_named(child, local)) return child;
  }
  return {};
}

std::string element_text(const pugi::xml_node& node) {
  return std::string(trim_white(node.text().get()));
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// XML cannot carry C0 controls other than tab and LF (a CR comes back as LF
// from every conforming reader, so the path would not round-trip either).
bool path_fits_xml(std::string_view path) {
  return std::none_of(path.begin(), path.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 && c != '\t' && c != '\n';
  });
}

std::string debug_form(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7f) {
      char buf[12];
      std::snprintf(buf, sizeof buf, "\\u{%x}", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct ManifestFile {
  std::optional<std::uint32_t> generation;
  std::string name;
  fs::path path;
};

// Manifests in generation order; files without a number come last, by name.
std::vector<ManifestFile> list_manifests(const fs::path& folder) {
  std::vector<ManifestFile> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!name.ends_with(".mhl")) continue;
    out.push_back({manifest_generation(name), std::move(name), it->path()});
  }
  std::sort(out.begin(), out.end(), [](const ManifestFile& a, const ManifestFile& b) {
    if (a.generation.has_value() != b.generation.has_value()) return a.generation.has_value();
    if (a.generation != b.generation) return *a.generation < *b.generation;
    return a.name < b.name;
  });
  return out;
}

std::string host_name() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf) != 0) return "bilinmiyor";
  buf[sizeof buf - 1] = '\0';
  return utf8_lossy(buf);
}

// The UTF-8 declaration and the root element in its namespace.
pugi::xml_node start_document(pugi::xml_document& doc, const char* root, std::string_view ns) {
  auto decl = doc.append_child(pugi::node_declaration);
  decl.append_attribute("version") = "1.0";
  decl.append_attribute("encoding") = "UTF-8";
  auto element = doc.append_child(root);
  element.append_attribute("xmlns") = ns.data();
  return element;
}

// Two-space indentation, "\n" line ends, no byte-order mark.
std::string saved(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "  ", pugi::format_indent, pugi::encoding_utf8);
  return std::move(out).str();
}

std::string build_manifest(const std::vector<MhlRecord>& records,
                           const std::vector<std::string_view>& actions, std::uint64_t now,
                           const std::optional<std::string>& comment,
                           const std::vector<std::string>& ignore, std::string_view process_word) {
  const std::string time = mhl_time_text(static_cast<std::int64_t>(now));
  pugi::xml_document doc;
  auto list = start_document(doc, "hashlist", kManifestNs);
  list.append_attribute("version") = "2.0";
  auto creator = list.append_child("creatorinfo");
  creator.append_child("creationdate").text() = time.c_str();
  creator.append_child("hostname").text() = host_name().c_str();
  auto tool = creator.append_child("tool");
  tool.append_attribute("version") = kToolVersion.data();
  tool.text() = "Corvak";
  if (comment) creator.append_child("comment").text() = comment->c_str();
  auto process = list.append_child("processinfo");
  process.append_child("process").text() = std::string(process_word).c_str();
  if (!ignore.empty()) {
    auto patterns = process.append_child("ignore");
    for (const auto& pattern : ignore) patterns.append_child("pattern").text() = pattern.c_str();
  }
  auto hashes = list.append_child("hashes");
  for (std::size_t i = 0; i < records.size(); ++i) {
    const auto& record = records[i];
    auto hash = hashes.append_child("hash");
    auto path = hash.append_child("path");
    path.append_attribute("size") = static_cast<unsigned long long>(record.size);
    if (record.modification_time) {
      path.append_attribute("lastmodificationdate") =
          mhl_time_text(*record.modification_time).c_str();
    }
    path.text() = record.path.c_str();
    auto digest = hash.append_child(record.format.c_str());
    digest.append_attribute("action") = actions[i].data();
    digest.append_attribute("hashdate") = time.c_str();
    digest.text() = record.hash.c_str();
  }
  return saved(doc);
}

std::map<std::string, std::string> read_chain_ids(const fs::path& chain) {
  std::map<std::string, std::string> ids;
  pugi::xml_document doc;
  if (!doc.load_file(chain.c_str())) return ids;
  for (const auto& entry : doc.document_element().children()) {
    if (!is_named(entry, "hashlist")) continue;
    const auto path = child_named(entry, "path");
    const auto c4 = child_named(entry, "c4");
    if (!path || !c4) continue;
    ids[element_text(path)] = element_text(c4);
  }
  return ids;
}

std::string build_chain(const std::vector<ChainEntry>& entries) {
  pugi::xml_document doc;
  auto root = start_document(doc, "ascmhldirectory", kDirectoryNs);
  for (const auto& entry : entries) {
    auto list = root.append_child("hashlist");
    list.append_attribute("sequencenr") = entry.sequence;
    list.append_child("path").text() = entry.file_name.c_str();
    list.append_child("c4").text() = entry.c4.c_str();
  }
  return saved(doc);
}

// Rewrites the chain from the folder's manifests; an earlier manifest whose
// bytes no longer match its recorded id blocks the update.
std::expected<void, std::string> rebuild_chain(const fs::path& folder, const std::string& new_name,
                                               std::string_view new_bytes,
                                               std::uint32_t generation) {
  const fs::path chain = folder / kChainFile;
  const auto recorded = read_chain_ids(chain);
  std::vector<ChainEntry> entries;
  std::vector<std::string> changed;
  for (const auto& file : list_manifests(folder)) {
    if (file.name == new_name || !file.generation) continue;
    const auto bytes = read_whole_file(file.path);
    if (!bytes) continue;
    std::string id = c4_id(*bytes);
    if (const auto it = recorded.find(file.name); it != recorded.end() && it->second != id) {
      write_log_line(kLogError, "MHL zinciri tutmuyor: " + file.name + " değişmiş (zincirde " +
                                    it->second + ", şimdi " + id + ")");
      changed.push_back(file.name);
    }
    entries.push_back({file.name, std::move(id), *file.generation});
  }
  if (!changed.empty()) {
    std::string names;
    for (const auto& name : changed) names += (names.empty() ? "" : ", ") + name;
    return std::unexpected("önceki manifest değişmiş, zincir güncellenmedi: " + names);
  }
  entries.push_back({new_name, c4_id(new_bytes), generation});
  std::stable_sort(entries.begin(), entries.end(), [](const ChainEntry& a, const ChainEntry& b) {
    return a.sequence < b.sequence;
  });
  if (auto ok = write_file_atomically(chain, build_chain(entries)); !ok) {
    return std::unexpected("zincir yazılamadı: " + ok.error());
  }
  return {};
}

// Whether an ignore pattern (gitignore's form, as ASC MHL tools read it)
// covers a relative path: a pattern without a slash any component of it, a
// trailing slash only its folders, other patterns the path from the root.
bool ignore_pattern_matches(std::string pattern, const std::string& relative) {
  bool folders_only = false;
  if (pattern.size() > 1 && pattern.ends_with('/')) {
    pattern.pop_back();
    folders_only = true;
  }
  if (pattern.empty() || pattern.starts_with('#') || pattern.starts_with('!')) return false;
  std::vector<std::string> parts;
  for (std::size_t from = 0;;) {
    const auto slash = relative.find('/', from);
    parts.push_back(
        relative.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) break;
    from = slash + 1;
  }
  const std::size_t considered = folders_only ? parts.size() - 1 : parts.size();
  if (pattern.find('/') == std::string::npos) {
    for (std::size_t i = 0; i < considered; ++i) {
      if (::fnmatch(pattern.c_str(), parts[i].c_str(), 0) == 0) return true;
    }
    return false;
  }
  if (pattern.starts_with('/')) pattern.erase(0, 1);
  const int flags = pattern.find("**") == std::string::npos ? FNM_PATHNAME : 0;
  std::string prefix;
  for (std::size_t i = 0; i < considered; ++i) {
    prefix += (i == 0 ? "" : "/") + parts[i];
    if (::fnmatch(pattern.c_str(), prefix.c_str(), flags) == 0) return true;
  }
  return false;
}

// The ignore patterns of the newest generation of a history.
std::vector<std::string> latest_ignore_patterns(const fs::path& folder) {
  const auto manifests = list_manifests(folder);
  std::vector<std::string> patterns;
  for (auto it = manifests.rbegin(); it != manifests.rend(); ++it) {
    if (!it->generation) continue;
    pugi::xml_document doc;
    if (!doc.load_file(it->path.c_str())) return patterns;
    const auto ignore = child_named(child_named(doc.document_element(), "processinfo"), "ignore");
    for (const auto& pattern : ignore.children()) {
      if (is_named(pattern, "pattern")) patterns.push_back(element_text(pattern));
    }
    return patterns;
  }
  return patterns;
}

// What a new generation ignores: the newest generation's patterns (as the
// reference tool carries them on), then the given ones, without any that
// covers a path the history lists or this generation records. The reference
// tool skips what a pattern covers, so a listed file under one would count
// as missing there.
std::vector<std::string> generation_ignore_patterns(const fs::path& folder,
                                                    const std::vector<std::string>& given,
                                                    const std::vector<MhlRecord>& records) {
  std::vector<std::string> listed;
  for (const auto& [path, entry] : read_mhl_entries(folder)) listed.push_back(path);
  for (const auto& record : records) listed.push_back(record.path);
  std::vector<std::string> out;
  auto add = [&](const std::string& pattern) {
    if (pattern.empty() || std::ranges::find(out, pattern) != out.end()) return;
    const bool covers_listed = std::ranges::any_of(
        listed, [&](const std::string& path) { return ignore_pattern_matches(pattern, path); });
    if (covers_listed) {
      write_log_line(kLogInfo,
                     "MHL: listelenen dosyayı kapsayan yok sayma kalıbı bırakıldı: " + pattern);
      return;
    }
    out.push_back(pattern);
  };
  for (const auto& pattern : latest_ignore_patterns(folder)) add(pattern);
  for (const auto& pattern : given) add(pattern);
  return out;
}

}  // namespace

std::map<std::string, std::string> read_mhl_hashes(const fs::path& ascmhl_folder) {
  std::map<std::string, std::string> hashes;
  for (const auto& file : list_manifests(ascmhl_folder)) {
    const auto bytes = read_whole_file(file.path);
    if (!bytes || !is_valid_utf8(*bytes)) continue;
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes->data(), bytes->size(), pugi::parse_default, pugi::encoding_utf8)) {
      continue;
    }
    const auto list = doc.document_element();
    if (!is_named(list, "hashlist")) continue;
    for (const auto& group : list.children()) {
      if (!is_named(group, "hashes")) continue;
      for (const auto& hash : group.children()) {
        if (!is_named(hash, "hash")) continue;
        const auto path = child_named(hash, "path");
        const auto digest = child_named(hash, "xxh64");
        if (!path || !digest) continue;
        if (std::string_view(digest.attribute("action").value()) == "failed") continue;
        std::string key = element_text(path);
        std::string value = element_text(digest);
        if (key.empty() || value.empty()) continue;
        hashes.try_emplace(std::move(key), std::move(value));
      }
    }
  }
  return hashes;
}

std::map<std::string, MhlEntry> read_mhl_entries(const fs::path& ascmhl_folder) {
  std::map<std::string, MhlEntry> entries;
  for (const auto& file : list_manifests(ascmhl_folder)) {
    const auto bytes = read_whole_file(file.path);
    if (!bytes || !is_valid_utf8(*bytes)) continue;
    pugi::xml_document doc;
    if (!doc.load_buffer(bytes->data(), bytes->size(), pugi::parse_default, pugi::encoding_utf8))
      continue;
    const auto list = doc.document_element();
    if (!is_named(list, "hashlist")) continue;
    // Folder entries are left out: a folder is no file to check, and its
    // files are listed in their own entries.
    std::vector<pugi::xml_node> files;
    for (const auto& group : list.children()) {
      if (!is_named(group, "hashes")) continue;
      for (const auto& hash : group.children()) {
        if (is_named(hash, "hash")) files.push_back(hash);
      }
    }
    // A renamed file is no longer expected under its old path. All old paths
    // of a generation go first, so names swapped in one generation both stay.
    std::map<std::string, MhlEntry> renamed_from;
    for (const auto& hash : files) {
      const std::string previous = element_text(child_named(hash, "previousPath"));
      if (auto node = entries.extract(previous); !node.empty())
        renamed_from.insert(std::move(node));
    }
    for (const auto& hash : files) {
      std::string key = element_text(child_named(hash, "path"));
      if (key.empty()) continue;
      const std::string previous = element_text(child_named(hash, "previousPath"));
      // The earlier reference stays, under the new name after a rename.
      auto keep_earlier = [&] {
        if (entries.contains(key)) return true;
        const auto moved = renamed_from.find(previous);
        if (previous.empty() || moved == renamed_from.end()) return false;
        entries[key] = moved->second;
        return true;
      };
      MhlEntry entry;
      bool failed_only = false;
      for (const auto& digest : hash.children()) {
        if (digest.type() != pugi::node_element || is_named(digest, "path") ||
            is_named(digest, "previousPath") || is_named(digest, "metadata")) {
          continue;
        }
        std::string_view name = digest.name();
        if (const auto colon = name.find(':'); colon != std::string_view::npos)
          name.remove_prefix(colon + 1);
        if (std::string_view(digest.attribute("action").value()) == "failed") {
          failed_only = true;
          continue;
        }
        entry.hashes.push_back({std::string(name), element_text(digest)});
      }
      // A failed entry records what a copy turned out to be: the earlier
      // reference stays.
      if (entry.hashes.empty() && failed_only) {
        keep_earlier();
        continue;
      }
      std::erase_if(entry.hashes, [](const RecordedHash& h) { return h.value.empty(); });
      // An entry without a readable hash never hides an earlier one.
      if (entry.hashes.empty() && keep_earlier()) continue;
      entries[std::move(key)] = std::move(entry);
    }
  }
  return entries;
}

std::vector<MhlRecord> records_not_listed(const fs::path& root,
                                          const std::vector<MhlRecord>& records) {
  const auto entries = read_mhl_entries(root / kMhlFolder);
  std::vector<MhlRecord> out;
  for (const auto& record : records) {
    const auto it = entries.find(record.path);
    const bool listed =
        it != entries.end() && std::ranges::any_of(it->second.hashes, [&](const auto& h) {
          return h.format == record.format && equal_ignoring_ascii_case(h.value, record.hash);
        });
    if (!listed) out.push_back(record);
  }
  return out;
}

std::map<std::string, MhlEntry> read_mhl_tree(const fs::path& root) {
  auto entries = read_mhl_entries(root / kMhlFolder);
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_directory(type_ec) || it->is_symlink(type_ec)) continue;
    if (it->path().filename() != kMhlFolder) continue;
    it.disable_recursion_pending();
    if (it.depth() == 0) continue;  // the root's own history, read above
    const fs::path parent = it->path().parent_path();
    const std::string prefix = parent.lexically_relative(root).generic_string() + "/";
    for (auto& [path, entry] : read_mhl_entries(it->path()))
      entries.try_emplace(prefix + path, std::move(entry));
  }
  return entries;
}

namespace {

std::shared_ptr<std::mutex> folder_writing_lock(const fs::path& folder) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& held = locks[folder.lexically_normal().native()];
  if (!held) held = std::make_shared<std::mutex>();
  return held;
}

}  // namespace

std::expected<MhlWritten, MhlWriteError> write_mhl_manifest(
    const fs::path& root, const std::vector<MhlRecord>& records, std::uint64_t now,
    const std::optional<std::string>& comment, const std::vector<std::string>& ignore,
    std::string_view process, const std::function<bool()>& still_wanted) {
  using Failure = std::unexpected<MhlWriteError>;
  if (records.empty()) return Failure({"yazılacak kayıt yok", {}});
  std::vector<MhlRecord> kept;
  kept.reserve(records.size());
  for (const auto& record : records) {
    if (path_fits_xml(record.path)) {
      kept.push_back(record);
    } else {
      write_log_line(kLogWarning,
                     "MHL: dosya adı XML'e yazılamayan karakter taşıyor, kayıt atlandı (" +
                         debug_form(record.path) + ")");
    }
  }
  // The schema wants at least one hash in a manifest; an empty one would not
  // be read by other tools, so nothing is written.
  if (kept.empty()) {
    return Failure(
        {"yazılacak kayıt yok: her kaydın dosya adı XML'e yazılamayan karakter taşıyor", {}});
  }

  const fs::path folder = root / kMhlFolder;
  // Two writers of one folder must not take the same generation number. The
  // lock is the folder's own: a writer left waiting on a volume that stopped
  // answering holds no other volume's hash lists.
  std::lock_guard lock(*folder_writing_lock(folder));
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Failure({"ascmhl klasörü açılamadı: " + os_error_text(ec.value()), {}});

  std::uint32_t last = 0;
  for (const auto& file : list_manifests(folder)) {
    if (file.generation) last = std::max(last, *file.generation);
  }
  const std::uint32_t generation = last + 1;
  char number[16];
  std::snprintf(number, sizeof number, "%04u", generation);
  const std::string stamp = mhl_time_text(static_cast<std::int64_t>(now));
  // 1970-01-01T00:00:00Z -> 1970-01-01_000000Z
  std::string when = stamp.substr(0, stamp.find('T')) + "_";
  for (const char c : stamp.substr(stamp.find('T') + 1)) {
    if (c != ':') when += c;
  }
  const std::string name =
      std::string(number) + "_" + root_final_name(root).value_or("kok") + "_" + when + ".mhl";

  const auto earlier = read_mhl_hashes(folder);
  const auto entries = read_mhl_entries(folder);
  MhlWritten result;
  std::vector<std::string_view> actions;
  actions.reserve(kept.size());
  for (const auto& record : kept) {
    // XXH64 is compared with the first reference the history holds; another
    // format with the newest one that records the path in it.
    std::optional<std::string> before;
    if (record.format == "xxh64") {
      if (const auto it = earlier.find(record.path); it != earlier.end()) before = it->second;
    } else if (const auto it = entries.find(record.path); it != entries.end()) {
      for (const auto& recorded : it->second.hashes) {
        if (recorded.format == record.format) before = recorded.value;
      }
    }
    if (!before) {
      actions.push_back("original");
    } else if (equal_ignoring_ascii_case(*before, record.hash)) {
      actions.push_back("verified");
    } else {
      actions.push_back("failed");
      write_log_line(kLogError, "MHL: " + record.path + " için karma tutmuyor (önceki " + *before +
                                    ", şimdi " + record.hash + ")");
      result.failed.push_back({record.path, *before, record.hash});
    }
  }

  result.manifest = folder / name;
  const auto patterns = generation_ignore_patterns(folder, ignore, kept);
  // Asked once the history is read, and again just before the rename: a
  // writer that waited on the volume for longer than its job writes and
  // places nothing, as the job's resume writes the generation again.
  if (still_wanted && !still_wanted()) return Failure({"yazan iş bırakıldı", {}});
  const std::string bytes = build_manifest(kept, actions, now, comment, patterns, process);
  if (auto ok = write_file_atomically(result.manifest, bytes, still_wanted); !ok) {
    return Failure({"manifest yazılamadı: " + ok.error(), std::move(result.failed)});
  }
  // Placed, but given up on while the rename waited: the chain is the next
  // writer's to rebuild (it lists the folder's generations), and nothing
  // more reaches the volume for a job that no longer waits.
  if (still_wanted && !still_wanted()) return result;
  if (auto chained = rebuild_chain(folder, name, bytes, generation); !chained) {
    return Failure({"manifest yazıldı ama zincire eklenemedi (" + name + "): " + chained.error(),
                    std::move(result.failed)});
  }
  sync_path_durably(folder);
  return result;
}

}  // namespace corvak::mhl
