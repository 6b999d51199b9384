#pragma once
// The page as it is compiled into the program: one brotli-compressed entry
// per file of the built page, keyed "/<path>", with the script hashes the
// security policy needs. The table is generated at build time and never
// changes; tests build small ones by hand.
#include <span>
#include <string_view>

namespace corvak::app {

// Placeholders the build puts in the pages; each load replaces them with
// fresh nonces.
inline constexpr std::string_view kStyleNoncePlaceholder = "CORVAK_STYLE_NONCE";
inline constexpr std::string_view kScriptNoncePlaceholder = "CORVAK_SCRIPT_NONCE";

struct AssetEntry {
  std::string_view key;     // "/index.html"
  std::string_view brotli;  // the compressed bytes
  // "'sha256-…'" of each inline script of an HTML file, in document order.
  std::span<const std::string_view> inline_script_hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;  // sorted by key
  // "'sha256-…'" of every .js file of the table.
  std::span<const std::string_view> script_file_hashes;
};

}  // namespace corvak::app
