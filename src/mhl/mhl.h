#pragma once
// ASC MHL v2.0 hash history of a copied folder: numbered manifests in its
// "ascmhl" folder, sealed by "ascmhl_chain.xml" with the C4 id of each. Other
// tools of the trade read these files, so they are written and read through a
// real XML library and validate against the public v2.0 schemas.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvak::mhl {

namespace fs = std::filesystem;

inline constexpr std::string_view kMhlFolder = "ascmhl";
inline constexpr std::string_view kChainFile = "ascmhl_chain.xml";
inline constexpr std::string_view kCorruptFolder = "bozuk-kopyalar";

struct MhlRecord {
  std::optional<std::int64_t> modification_time;  // seconds since 1970, may be negative
  std::string path;                               // relative to the root, "/" separated
  std::string hash;                               // as written, in `format`
  std::uint64_t size = 0;
  std::string format = "xxh64";  // the manifest's element name
};

struct ChainEntry {
  std::string file_name;
  std::string c4;
  std::uint32_t sequence = 0;
};

// A record whose hash differs from the one the history holds for its path.
struct MhlMismatch {
  std::string path;
  std::string recorded;
  std::string now;
  bool operator==(const MhlMismatch&) const = default;
};

struct MhlWritten {
  fs::path manifest;
  // Written with action "failed": the caller must report each as a failed file,
  // since the copy does not match what the folder's history says it is.
  std::vector<MhlMismatch> failed;
};

// A failure keeps the mismatches found before it: they are failed files
// whether or not the manifest got written.
struct MhlWriteError {
  std::string message;
  std::vector<MhlMismatch> failed;
};

// Writes the next generation of root/ascmhl and rebuilds the chain. Records
// whose path cannot be carried by XML are left out (and logged); when none is
// left nothing is written and the call fails.
// `process` is "transfer" for copies and "in-place" for hashes made where
// the files were written. `still_wanted` is asked once the history is read
// (before anything is written) and just before the rename: a writer that
// waited on the volume for longer than its job would gives up without
// placing its generation, its temporary file removed. A rename already on
// its way when the job gave up may still place it; nothing follows then
// (the next writer rebuilds the chain from the folder's generations).
std::expected<MhlWritten, MhlWriteError> write_mhl_manifest(
    const fs::path& root, const std::vector<MhlRecord>& records, std::uint64_t now,
    const std::optional<std::string>& comment, const std::vector<std::string>& ignore,
    std::string_view process = "transfer", const std::function<bool()>& still_wanted = {});

// The records root/ascmhl does not list yet with the same hash (in the
// record's format) for the same path, in their order.
std::vector<MhlRecord> records_not_listed(const fs::path& root,
                                          const std::vector<MhlRecord>& records);

// The reference hash of every path the manifests of an ascmhl folder list: the
// first entry, by generation number, that is not a "failed" one. A failed
// entry records what a copy turned out to be, never what it should be. Never
// fails: what cannot be read is left out.
std::map<std::string, std::string> read_mhl_hashes(const fs::path& ascmhl_folder);

// One hash a manifest records, by its element name ("md5", "xxh128", ...,
// or one no format is known by).
struct RecordedHash {
  std::string format;
  std::string value;
  bool operator==(const RecordedHash&) const = default;
};

// What a history says a listed file should be: the hashes of the newest
// generation that records it other than as "failed" (all of them when it
// has several). Empty hashes: an entry that could not be read.
struct MhlEntry {
  std::vector<RecordedHash> hashes;
  bool operator==(const MhlEntry&) const = default;
};

// Every file the manifests of one ascmhl folder list; folder entries
// (directory hashes) are not files and are left out. An entry that records a
// rename (its previous path) takes the old path out. Never fails: what
// cannot be read is left out.
std::map<std::string, MhlEntry> read_mhl_entries(const fs::path& ascmhl_folder);

// The entries of a root's history and of the histories nested in its
// folders (each "ascmhl" folder below the root, links not followed), paths
// relative to the root. A path the root's history lists keeps its entry.
std::map<std::string, MhlEntry> read_mhl_tree(const fs::path& root);

// Ignore list of delivery manifests.
std::vector<std::string> mhl_ignore_patterns(const fs::path& root);

// "c4" + 88 base58 digits of the SHA-512 of the bytes (SMPTE ST 2114).
std::string c4_id(std::string_view bytes);

// Temporary file beside the path, flushed and closed, then renamed over it
// (the rename is its last request). A writer whose `still_wanted` says no
// once the file is closed (its job left it waiting on the volume meanwhile)
// removes the temporary file instead.
std::expected<void, std::string> write_file_atomically(
    const fs::path& path, std::string_view bytes, const std::function<bool()>& still_wanted = {});

// One field of a delivery log: CR/LF become spaces, quotes doubled, quoted.
std::string csv_field(std::string_view text);

// Generation number of a manifest file name: the decimal before the first "_".
std::optional<std::uint32_t> manifest_generation(std::string_view file_name);

// YYYY-MM-DDThh:mm:ssZ, proleptic Gregorian, negative seconds before 1970.
std::string mhl_time_text(std::int64_t seconds);

// The last component of a root as text, or none for "/" and the like.
std::optional<std::string> root_final_name(const fs::path& root);

}  // namespace corvak::mhl
