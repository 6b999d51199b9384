#pragma once
// The page scheme: a request path finds its entry of the asset table, the
// entry is decompressed into a fresh buffer, an HTML file gets new nonces in
// place of its placeholders and the security policy header built for it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/asset_table.h"

namespace corvak::app {

// A directive and its sources, in order.
using PolicyDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The origins the policy admits beside the page's own: the loopback media
// endpoint (local files in images and media), and the command channel's
// HTTP form.
struct PolicyOrigins {
  std::string local_files;      // "http://127.0.0.1:<port>"
  std::string command_channel;  // kCommandChannelOrigin
};
inline constexpr std::string_view kCommandChannelOrigin = "http://ipc.localhost";

// The policy of every build the users get.
PolicyDirectives release_policy(const PolicyOrigins& origins);
// "name source source; name source" with no trailing semicolon.
std::string policy_text(const PolicyDirectives& directives);

struct AssetResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::optional<std::string> content_security_policy;  // HTML answers only
};

// Fresh unsigned 64-bit numbers from the system's entropy source.
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t random_nonce();

// Brotli-decompressed bytes; none when the entry is damaged.
std::optional<std::string> decompress_asset(std::string_view brotli);

// The entry the request path names: exact key, then the path with ".html",
// then with "/index.html"; "/" and "" name the start document. An unknown
// path is 404, never the start document.
AssetResponse serve_page_asset(const AssetTable& table, std::string_view request_path,
                               const PolicyDirectives& configured,
                               const NonceSource& nonce = random_nonce);

// Content types: a recognised signature first, then the extension.
std::optional<std::string> content_type_from_signature(std::string_view first_bytes);
std::string content_type_from_extension(std::string_view path);

}  // namespace corvak::app

namespace corvak::app {

// Build-time side of the table, used by the table generator.
std::string compress_asset(std::string_view bytes);
// "'sha256-<base64 of the SHA-256 digest>'".
std::string sha256_source(std::string_view bytes);
// Gives every <style> element without a nonce the style placeholder.
std::string add_style_nonce_placeholders(std::string_view html);
// The texts of the inline script elements, in document order.
std::vector<std::string> inline_scripts(std::string_view html);

}  // namespace corvak::app
