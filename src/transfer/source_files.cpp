/*
 * Turns what the page sends about a transfer's sources into checked values, and turns chosen paths
 * into files to copy or into a report on where they are. The read_ functions parse JSON and hand
 * back the first problem as an error text instead of throwing. collect_source_files walks the disk
 * and plans a destination for each file without copying anything. classify_source_files sorts
 * paths into local and cloud-only, and find_cloud_only_sources builds on it to refuse a transfer.
 * No state is kept between calls.
 */
#include "transfer/source_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <set>
#include <variant>

#include "platform/path_queries.h"
#include "runtime/error_text.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace corvak::transfer {
namespace fs = std::filesystem;
namespace {

// Finder's folder settings and the "._" companion files macOS writes on foreign file systems are
// not footage and are left out.
bool skipped_name(const std::string& name) { return name == ".DS_Store" || name.starts_with("._"); }

// Follows links, so a link whose target is gone counts as absent, as does a path that cannot be
// examined.
bool stat_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

// Numbering starts at 2 and goes before the last extension: "Clip.mov" becomes "Clip 2.mov", then
// "Clip 3.mov", and "a.tar.gz" becomes "a.tar 2.gz". The flag tells whether the name was changed.
// The loop ends only when taken answers false, so it must do so for some number.
std::pair<std::string, bool> unique_numbered_name(
    const std::string& name, const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return {name, false};
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".profile" becomes ".profile 2".
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? name.substr(0, dot) : name;
  // "Clip." has an empty extension: its numbered form is "Clip 2".
  const std::string ext = split && dot + 1 < name.size() ? name.substr(dot) : "";
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " " + std::to_string(n) + ext;
    if (!taken(candidate)) return {std::move(candidate), true};
  }
}

// Only the top-level names are made unique; what lies inside a folder keeps its relative path
// under the chosen name. The target is merely probed for existing names, so a caller interested in
// the sources alone can pass a folder that does not exist, as scan_selection does. The second
// result counts the renamed sources.
std::pair<std::vector<CopyItem>, std::uint64_t> collect_source_files(
    const std::vector<std::string>& sources, const fs::path& target) {
  std::vector<CopyItem> items;
  std::uint64_t renumbered = 0;
  // Names handed out in this call. Nothing is copied yet, so the disk cannot show them: A/Clip.mov
  // and B/Clip.mov would otherwise both go to "Clip.mov", and the second now gets "Clip 2.mov".
  std::set<std::string> given;
  for (const auto& text : sources) {
    const fs::path source(text);
    const fs::path last = source.filename();
    const std::string name = last.native();
    // A path that ends in a slash has an empty filename and is passed over here, as are "." and
    // "..", which would point outside a folder of their own in the target.
    if (name.empty() || name == "." || name == ".." || !is_valid_utf8(name) || skipped_name(name))
      continue;
    auto [chosen, changed] = unique_numbered_name(
        name, [&](const std::string& n) { return given.contains(n) || stat_exists(target / n); });
    if (changed) ++renumbered;
    given.insert(chosen);
    const fs::path root = target / chosen;
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      std::error_code ec;
      // The root itself is followed when it is a link to a folder; links inside are not.
      fs::recursive_directory_iterator it(source, fs::directory_options::skip_permission_denied,
                                          ec),
          end;
      for (; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        // is_regular_file follows links and says yes to a link to a file, so links need their own
        // test.
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        if (skipped_name(it->path().filename().native())) continue;
        struct stat fst {};
        if (::lstat(it->path().c_str(), &fst) != 0) continue;
        // With source /Card/DCIM renamed to "DCIM 2" and target /Out, /Card/DCIM/100/a.mov goes to
        // /Out/DCIM 2/100/a.mov. Folders themselves add no item, so an empty one leaves no trace
        // in the list.
        items.push_back({it->path(), root / it->path().lexically_relative(source),
                         static_cast<std::uint64_t>(fst.st_size)});
      }
    } else if (S_ISREG(st.st_mode)) {
      // Sockets, pipes and devices match neither branch and are ignored.
      items.push_back({source, root, static_cast<std::uint64_t>(st.st_size)});
    }
  }
  return {std::move(items), renumbered};
}

namespace {

// All or nothing: one element that is not a string fails the whole list.
std::expected<std::vector<std::string>, std::string> string_list(const nlohmann::json& v) {
  if (!v.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return std::unexpected(std::string("invalid type: expected a string"));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Doubled and trailing slashes make no difference to the key.
fs::path component_key(const std::string& text) {
  // Path comparison already treats doubled slashes as one, but a trailing slash adds an empty last
  // component and has to be cut. The size test keeps the root "/" from becoming empty.
  std::string t = text;
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return fs::path(t);
}

}  // namespace

// Null is a valid answer meaning no approval, and comes back as an empty optional inside a
// success. Otherwise the value is an object with both fields or a two-element array, skipped paths
// first and moved ones second.
std::expected<std::optional<KaynakOnayi>, std::string> read_source_approval(
    const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  nlohmann::json a, b;
  if (value.is_array() && value.size() == 2) {
    a = value[0];
    b = value[1];
  } else if (value.is_object()) {
    for (const char* key : {"atlanan_yollar", "tasima_onayi"}) {
      if (!value.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
    }
    a = value["atlanan_yollar"];
    b = value["tasima_onayi"];
  } else {
    return std::unexpected(std::string("invalid type: expected struct KaynakOnayi"));
  }
  auto skipped = string_list(a);
  if (!skipped) return std::unexpected(skipped.error());
  auto moved = string_list(b);
  if (!moved) return std::unexpected(moved.error());
  return KaynakOnayi{std::move(*skipped), std::move(*moved)};
}

// Accepts {"path": "/Card"} or ["/Card", null]. The object may omit "only", but the array must
// have exactly two elements.
std::expected<AktarimKoku, std::string> read_transfer_root(const nlohmann::json& value) {
  nlohmann::json path, only;
  if (value.is_array()) {
    if (value.size() != 2) {
      return std::unexpected("invalid length " + std::to_string(value.size()) +
                             ", expected 2 elements");
    }
    path = value[0];
    only = value[1];
  } else if (value.is_object()) {
    if (!value.contains("path")) return std::unexpected(std::string("missing field `path`"));
    path = value["path"];
    if (value.contains("only")) only = value["only"];
  } else {
    return std::unexpected(std::string("invalid type: expected struct AktarimKoku"));
  }
  if (!path.is_string()) return std::unexpected(std::string("invalid type: expected a string"));
  AktarimKoku root{path.get<std::string>(), std::nullopt};
  // Absent and null both leave the optional unset, which stays distinct from an empty list.
  if (!only.is_null()) {
    auto list = string_list(only);
    if (!list) return std::unexpected(list.error());
    root.only = std::move(*list);
  }
  return root;
}

std::expected<std::vector<AktarimKoku>, std::string> read_transfer_roots(
    const nlohmann::json& value) {
  if (!value.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
  std::vector<AktarimKoku> roots;
  for (const auto& e : value) {
    auto root = read_transfer_root(e);
    if (!root) return std::unexpected(root.error());
    roots.push_back(std::move(*root));
  }
  return roots;
}

// Decided by location under the home folder: macOS keeps iCloud Drive in Mobile Documents and
// other providers' folders in CloudStorage.
CloudFolderKind is_cloud_storage_path(const fs::path& path) {
  const fs::path home = home_dir();
  if (lies_under(path, home / "Library" / "Mobile Documents")) return CloudFolderKind::icloud;
  if (lies_under(path, home / "Library" / "CloudStorage")) return CloudFolderKind::other;
  return CloudFolderKind::none;
}

std::string_view cloud_kind_word(CloudFolderKind kind) {
  switch (kind) {
    case CloudFolderKind::icloud:
      return "icloud";
    case CloudFolderKind::other:
      return "diger";
    case CloudFolderKind::none:
      break;
  }
  return "";
}

void put_cloud_kinds_entry(nlohmann::ordered_json& object,
                           const std::vector<CloudFolderKind>& kinds) {
  // The array is set even for no kinds, so the key is present for whoever reads the object.
  auto& words = object["bulutlar"] = nlohmann::ordered_json::array();
  for (const auto kind : kinds) words.push_back(std::string(cloud_kind_word(kind)));
}

// Cloud-only files are listed, present ones counted, and missing ones appear nowhere, so the
// numbers may add up to less than the input. Results come in path order, not input order.
SourceScan classify_source_files(const std::vector<std::string>& paths, bool move) {
  std::map<fs::path, std::string> ordered;
  // emplace keeps the first spelling of a path: "/a/b" and "/a//b/" count as one file, reported as
  // "/a/b" if that came first.
  for (const auto& p : paths) ordered.emplace(component_key(p), p);
  SourceScan scan;
  for (const auto& [key, text] : ordered) {
    const FilePresence presence = file_presence(text);
    if (std::holds_alternative<FileCloudOnly>(presence)) {
      scan.cloud_only.push_back(text);
      continue;
    }
    if (!std::holds_alternative<FilePresent>(presence)) continue;
    ++scan.local_count;
    // Where a present file lies matters only for a move, which would take it out of the cloud
    // folder.
    if (!move) continue;
    const CloudFolderKind kind = is_cloud_storage_path(text);
    if (kind == CloudFolderKind::none) continue;
    scan.in_cloud_folders.push_back(text);
    if (std::ranges::find(scan.cloud_kinds, kind) == scan.cloud_kinds.end())
      scan.cloud_kinds.push_back(kind);
  }
  return scan;
}

std::expected<KaynakSecimi, std::string> read_source_selection(const nlohmann::json& value) {
  if (!value.is_object())
    return std::unexpected(
        std::string("invalid type: expected internally tagged enum KaynakSecimi"));
  if (!value.contains("tur")) return std::unexpected(std::string("missing field `tur`"));
  // Hands out a pointer into value to avoid a copy; it is good only as long as value is.
  const auto field = [&](const char* key) -> std::expected<const nlohmann::json*, std::string> {
    if (!value.contains(key)) return std::unexpected("missing field `" + std::string(key) + "`");
    return &value.at(key);
  };
  const nlohmann::json& tur = value["tur"];
  // A tag that is not a string is printed as JSON, so the error can name it: 5 gives "unknown
  // variant `5`".
  const std::string name = tur.is_string() ? tur.get<std::string>() : tur.dump();
  KaynakSecimi out;
  // This branch leaves out.tur at its default, so that default has to stay offload.
  if (name == "offload") {
    auto kokler = field("kokler");
    if (!kokler) return std::unexpected(kokler.error());
    auto roots = read_transfer_roots(**kokler);
    if (!roots) return std::unexpected(roots.error());
    out.kokler = std::move(*roots);
  } else if (name == "hizli") {
    out.tur = KaynakSecimi::Tur::hizli;
    auto kaynaklar = field("kaynaklar");
    if (!kaynaklar) return std::unexpected(kaynaklar.error());
    auto list = string_list(**kaynaklar);
    if (!list) return std::unexpected(list.error());
    out.kaynaklar = std::move(*list);
  } else if (name == "export") {
    out.tur = KaynakSecimi::Tur::export_;
    auto ids = field("ids");
    if (!ids) return std::unexpected(ids.error());
    auto tasima = field("tasima");
    if (!tasima) return std::unexpected(tasima.error());
    if (!(*ids)->is_array())
      return std::unexpected(std::string("invalid type: expected a sequence"));
    for (const auto& id : **ids) {
      // A number written with a fraction, even 3.0, is a float in JSON and is refused.
      if (!id.is_number_integer())
        return std::unexpected(std::string("invalid type: expected i64"));
      out.ids.push_back(id.get<std::int64_t>());
    }
    if (!(*tasima)->is_boolean())
      return std::unexpected(std::string("invalid type: expected a boolean"));
    out.tasima = (*tasima)->get<bool>();
  } else {
    return std::unexpected("unknown variant `" + name +
                           "`, expected one of `offload`, `hizli`, `export`");
  }
  return out;
}

std::expected<std::vector<std::string>, std::string> find_cloud_only_sources(
    const std::vector<std::string>& paths, const KaynakOnayi& approval) {
  // Approved paths are matched by exact text, without the slash handling classify_source_files
  // uses.
  const std::set<std::string> left_out(approval.atlanan_yollar.begin(),
                                       approval.atlanan_yollar.end());
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    if (!left_out.contains(p)) kept.push_back(p);
  }
  const SourceScan scan = classify_source_files(kept, false);
  // Missing files do not cause a refusal and stay in the returned list. Of five different paths
  // with one left out and two cloud-only, the error carries a count of 2.
  if (!scan.cloud_only.empty()) {
    return std::unexpected(error_key_message("transfer.cloud_only",
                                             {{"count", std::to_string(scan.cloud_only.size())}}));
  }
  return kept;
}

}  // namespace corvak::transfer
