#pragma once
// The files a quick copy (or its source check) takes from the chosen sources,
// each top-level name made unique in the target, and the run-time check that
// no file to copy exists only in the cloud.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "runtime/path_order.h"

namespace corvak::transfer {

struct CopyItem {
  std::filesystem::path source;
  std::filesystem::path target;
  std::uint64_t size = 0;
};

// The name itself when free, else "stem n.ext" (or "stem n" without an
// extension, "Clip." included) for n = 2, 3, …;
// the flag tells whether it changed.
std::pair<std::string, bool> unique_numbered_name(
    const std::string& name, const std::function<bool(const std::string&)>& taken);

// Every regular file of the sources (folders walked, links below a root not
// followed, ".DS_Store" and "._*" skipped) with its place under the target;
// and the number of top-level names that had to be renumbered.
std::pair<std::vector<CopyItem>, std::uint64_t> collect_source_files(
    const std::vector<std::string>& sources, const std::filesystem::path& target);

struct KaynakOnayi {
  std::vector<std::string> atlanan_yollar;
  std::vector<std::string> tasima_onayi;
};
// From {atlanan_yollar, tasima_onayi} or [atlanan_yollar, tasima_onayi]; null means none.
std::expected<std::optional<KaynakOnayi>, std::string> read_source_approval(
    const nlohmann::json& value);

// One transfer root: a card or folder (or an "iphone:" root), and when only
// some files of it are wanted, those files.
struct AktarimKoku {
  std::string path;
  std::optional<std::vector<std::string>> only;
};
// From {path, only} or [path, only]; only may be absent or null.
std::expected<AktarimKoku, std::string> read_transfer_root(const nlohmann::json& value);
// A JSON array of roots; anything else is refused with the reader's message.
std::expected<std::vector<AktarimKoku>, std::string> read_transfer_roots(
    const nlohmann::json& value);

// The cloud-synced folder a path lies in, by the fixed folders under home.
enum class CloudFolderKind { none, icloud, other };
CloudFolderKind is_cloud_storage_path(const std::filesystem::path& path);
// "icloud" or "diger"; empty for none.
std::string_view cloud_kind_word(CloudFolderKind kind);
// Writes "bulutlar": the word of each kind, in list order.
void put_cloud_kinds_entry(nlohmann::ordered_json& object,
                           const std::vector<CloudFolderKind>& kinds);

struct SourceScan {
  std::vector<std::string> cloud_only;
  std::vector<std::string> in_cloud_folders;  // filled only for a move
  std::vector<CloudFolderKind> cloud_kinds;   // distinct, in order of first appearance
  std::uint64_t local_count = 0;              // present files, in cloud folders or not
};
// Sorted and de-duplicated by path components, each path stat-ed once;
// missing and unreadable files are neither counted nor listed.
SourceScan classify_source_files(const std::vector<std::string>& paths, bool move);

// What a source check is for, tagged by "tur".
struct KaynakSecimi {
  enum class Tur { offload, hizli, export_ } tur = Tur::offload;
  std::vector<AktarimKoku> kokler;     // offload
  std::vector<std::string> kaynaklar;  // hizli
  std::vector<std::int64_t> ids;       // export
  bool tasima = false;                 // export: the files are moved
};
std::expected<KaynakSecimi, std::string> read_source_selection(const nlohmann::json& value);

// The paths to take: those the user left out are dropped; a cloud-only file
// among the rest fails with "transfer.cloud_only".
std::expected<std::vector<std::string>, std::string> find_cloud_only_sources(
    const std::vector<std::string>& paths, const KaynakOnayi& approval);

}  // namespace corvak::transfer
