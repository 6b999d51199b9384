#include "transfer/source_files.h"

#include <sys/stat.h>

#include <set>
#include <variant>

#include "platform/path_queries.h"
#include "runtime/error_text.h"
#include "runtime/text.h"

namespace corvak::transfer {
namespace fs = std::filesystem;
namespace {

bool skipped_name(const std::string& name) { return name == ".DS_Store" || name.starts_with("._"); }

bool stat_exists(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::pair<std::string, bool> unique_numbered_name(
    const std::string& name, const std::function<bool(const std::string&)>& taken) {
  if (!taken(name)) return {name, false};
  const std::size_t dot = name.rfind('.');
  const bool split = dot != std::string::npos && dot != 0;
  const std::string stem = split ? name.substr(0, dot) : name;
  const std::string ext = split ? name.substr(dot) : "";
  for (std::uint64_t n = 2;; ++n) {
    std::string candidate = stem + " " + std::to_string(n) + ext;
    if (!taken(candidate)) return {std::move(candidate), true};
  }
}

std::pair<std::vector<CopyItem>, std::uint64_t> collect_source_files(
    const std::vector<std::string>& sources, const fs::path& target) {
  std::vector<CopyItem> items;
  std::uint64_t renumbered = 0;
  std::set<std::string> given;
  for (const auto& text : sources) {
    const fs::path source(text);
    const fs::path last = source.filename();
    const std::string name = last.native();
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
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        if (skipped_name(it->path().filename().native())) continue;
        struct stat fst {};
        if (::lstat(it->path().c_str(), &fst) != 0) continue;
        items.push_back({it->path(), root / it->path().lexically_relative(source),
                         static_cast<std::uint64_t>(fst.st_size)});
      }
    } else if (S_ISREG(st.st_mode)) {
      items.push_back({source, root, static_cast<std::uint64_t>(st.st_size)});
    }
  }
  return {std::move(items), renumbered};
}

std::expected<std::optional<KaynakOnayi>, std::string> read_source_approval(
    const nlohmann::json& value) {
  if (value.is_null()) return std::nullopt;
  const auto list =
      [](const nlohmann::json& v) -> std::expected<std::vector<std::string>, std::string> {
    if (!v.is_array()) return std::unexpected(std::string("invalid type: expected a sequence"));
    std::vector<std::string> out;
    for (const auto& e : v) {
      if (!e.is_string()) return std::unexpected(std::string("invalid type: expected a string"));
      out.push_back(e.get<std::string>());
    }
    return out;
  };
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
  auto skipped = list(a);
  if (!skipped) return std::unexpected(skipped.error());
  auto moved = list(b);
  if (!moved) return std::unexpected(moved.error());
  return KaynakOnayi{std::move(*skipped), std::move(*moved)};
}

std::expected<std::vector<std::string>, std::string> find_cloud_only_sources(
    const std::vector<std::string>& paths, const KaynakOnayi& approval) {
  const std::set<std::string> left_out(approval.atlanan_yollar.begin(),
                                       approval.atlanan_yollar.end());
  std::vector<std::string> kept;
  std::uint64_t cloud_only = 0;
  std::set<fs::path> seen;
  for (const auto& p : paths) {
    if (left_out.contains(p)) continue;
    kept.push_back(p);
    if (seen.insert(fs::path(p).lexically_normal()).second &&
        std::holds_alternative<FileCloudOnly>(file_presence(p))) {
      ++cloud_only;
    }
  }
  if (cloud_only > 0) {
    return std::unexpected(
        error_key_message("transfer.cloud_only", {{"count", std::to_string(cloud_only)}}));
  }
  return kept;
}

}  // namespace corvak::transfer
