/*
 * Serves page requests from the asset table and, in its second half, prepares the data that table
 * holds. serve_page_asset drives the first half: it turns the path into candidate keys,
 * decompresses the match, picks a content type and, for HTML, swaps placeholders for nonces that
 * it then lists in the policy. The halves must agree: decompress_asset reads what compress_asset
 * writes, and a hash from sha256_source admits a script only if its served text is byte for byte
 * the text hashed.
 */
#include "app/asset_protocol.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include <brotli/decode.h>

#include "runtime/percent.h"
#include "runtime/text.h"

namespace corvak::app {
namespace {

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Binary search, so entries out of key order can be missed. The result points into the table's own
// storage and is null without an exact match.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key) {
  auto it = std::ranges::lower_bound(table.entries, key, {}, &AssetEntry::key);
  if (it == table.entries.end() || it->key != key) return nullptr;
  return &*it;
}

// Each occurrence gets its own nonce, collected in order.
std::string replace_placeholders(std::string text, std::string_view placeholder,
                                 const NonceSource& nonce, std::vector<std::string>& made) {
  for (std::size_t at = text.find(placeholder); at != std::string::npos;
       at = text.find(placeholder, at)) {
    std::string digits = std::to_string(nonce());
    text.replace(at, placeholder.size(), digits);
    // Resumes behind the inserted digits, and reads their length before the string is moved away.
    at += digits.size();
    made.push_back(std::move(digits));
  }
  return text;
}

void add_sources(PolicyDirectives& policy, std::string_view directive,
                 const std::vector<std::string>& nonces, std::span<const std::string_view> hashes_a,
                 std::span<const std::string_view> hashes_b) {
  // With nothing to add the directive stays as configured, so a page without style placeholders
  // keeps its style-src.
  if (nonces.empty() && hashes_a.empty() && hashes_b.empty()) return;
  auto it = std::ranges::find(policy, directive, &PolicyDirectives::value_type::first);
  if (it == policy.end()) {
    policy.emplace_back(std::string(directive), std::vector<std::string>{});
    it = policy.end() - 1;
  }
  auto& sources = it->second;
  if (std::ranges::find(sources, "'self'") == sources.end()) sources.emplace_back("'self'");
  for (const auto& n : nonces) sources.push_back("'nonce-" + n + "'");
  for (auto h : hashes_a) sources.emplace_back(h);
  for (auto h : hashes_b) sources.emplace_back(h);
}

}  // namespace

// script-src lacks 'unsafe-inline', so inline scripts depend on the nonces and hashes
// serve_page_asset adds. Browsers do not fall back to default-src for base-uri, form-action and
// frame-ancestors, so these need their own entries.
PolicyDirectives release_policy(const PolicyOrigins& o) {
  return {
      {"default-src", {"'self'"}},
      {"script-src", {"'self'"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"img-src", {"'self'", "asset:", o.local_files, "data:", "blob:"}},
      {"media-src", {"'self'", "asset:", o.local_files, "blob:"}},
      {"font-src", {"'self'"}},
      {"connect-src", {"'self'", "ipc:", o.command_channel}},
      {"object-src", {"'none'"}},
      {"base-uri", {"'self'"}},
      {"frame-src", {"'none'"}},
      {"frame-ancestors", {"'none'"}},
      {"form-action", {"'none'"}},
  };
}

std::string policy_text(const PolicyDirectives& directives) {
  std::string out;
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

std::uint64_t random_nonce() {
  std::uint64_t value = 0;
  auto* bytes = reinterpret_cast<char*>(&value);
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked or be interrupted, so the loop continues behind
  // the bytes already filled.
  while (got < sizeof value) {
    const ssize_t n = ::getrandom(bytes + got, sizeof value - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Without the entropy source the kernel is unusable anyway; still never repeat a nonce.
      static thread_local std::random_device device;
      return (std::uint64_t{device()} << 32) ^ device();
    }
    got += static_cast<std::size_t>(n);
  }
  return value;
}

std::optional<std::string> decompress_asset(std::string_view brotli) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  const auto* next_in = reinterpret_cast<const std::uint8_t*>(brotli.data());
  std::size_t avail_in = brotli.size();
  // Starts as if output were pending so the loop runs at least once. An asset of 150000 bytes
  // arrives as 65536, 65536 and 18928.
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t buffer[65536];
    std::uint8_t* next_out = buffer;
    std::size_t avail_out = sizeof buffer;
    result =
        BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - avail_out);
  }
  BrotliDecoderDestroyInstance(state);
  // Input that ends early leaves a result other than success, and bytes left behind a complete
  // stream are refused too. Empty input thus gives nothing, not an empty asset.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

std::optional<std::string> content_type_from_signature(std::string_view b) {
  if (b.starts_with("\x89PNG\r\n\x1a\n")) return "image/png";
  if (b.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
  if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return "image/gif";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WAVE") return "audio/wav";
  if (b.starts_with("wOF2")) return "font/woff2";
  if (b.starts_with("wOFF")) return "font/woff";
  if (b.starts_with("%PDF-")) return "application/pdf";
  if (b.starts_with("\x1A\x45\xDF\xA3")) return "video/webm";
  if (b.starts_with("OggS")) return "audio/ogg";
  if (b.starts_with("fLaC")) return "audio/flac";
  if (b.starts_with("ID3")) return "audio/mpeg";
  // The brand is read at offset 8, hence the 12-byte minimum. A brand not named here, such as
  // "isom", is answered as video/mp4.
  if (b.size() >= 12 && b.substr(4, 4) == "ftyp") {
    const auto brand = b.substr(8, 4);
    if (brand == "qt  ") return "video/quicktime";
    if (brand == "M4A ") return "audio/mp4";
    if (brand == "heic" || brand == "heix" || brand == "mif1") return "image/heic";
    if (brand == "avif") return "image/avif";
    return "video/mp4";
  }
  return std::nullopt;
}

std::string content_type_from_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  // Only the last segment is searched for a dot: "v1.2/about" has no extension and gets text/html,
  // the answer for whatever kTypes lacks.
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  std::string ext =
      dot == std::string_view::npos ? std::string() : std::string(name.substr(dot + 1));
  std::ranges::transform(ext, ext.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html"},        {"js", "text/javascript"}, {"css", "text/css"},
      {"json", "application/json"}, {"svg", "image/svg+xml"},  {"png", "image/png"},
      {"woff2", "font/woff2"},      {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},       {"mp4", "video/mp4"},      {"m4v", "video/mp4"},
      {"mov", "video/quicktime"},   {"m4a", "audio/mp4"},      {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},        {"vtt", "text/vtt"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return std::string(type);
  }
  return "text/html";
}

AssetResponse serve_page_asset(const AssetTable& table, std::string_view request_path,
                               const PolicyDirectives& configured, const NonceSource& nonce) {
  std::string_view raw = request_path;
  // "/" becomes empty and then index.html; "/docs/" becomes "docs" and is tried as "/docs",
  // "/docs.html" and "/docs/index.html".
  if (ends_with(raw, "/")) raw.remove_suffix(1);
  std::string path = utf8_lossy(percent_decode(raw));
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const AssetEntry* entry = nullptr;
  std::optional<std::string> bytes;
  for (const std::string& key : {"/" + path, "/" + path + ".html", "/" + path + "/index.html"}) {
    entry = find_entry(table, key);
    if (entry && (bytes = decompress_asset(entry->brotli))) break;
    // An entry that fails to decompress counts as not found and the next candidate is tried. The
    // reset keeps the rule that after the loop entry is set only when bytes holds its content.
    entry = nullptr;
  }
  if (!entry) return {404, "text/plain", "asset not found: " + path, std::nullopt};

  AssetResponse response;
  const auto signature = content_type_from_signature(std::string_view(*bytes).substr(0, 8192));
  response.content_type = signature ? *signature : content_type_from_extension(path);
  // The key decides, since the request may lack the suffix: "/about" can be answered by
  // "/about.html".
  if (!ends_with(entry->key, ".html")) {
    response.body = std::move(*bytes);
    return response;
  }
  std::vector<std::string> script_nonces, style_nonces;
  std::string text = utf8_lossy(*bytes);
  text = replace_placeholders(std::move(text), kScriptNoncePlaceholder, nonce, script_nonces);
  text = replace_placeholders(std::move(text), kStyleNoncePlaceholder, nonce, style_nonces);
  // A copy, so the nonces of one response do not pile up in the configured policy. Both
  // replacements must have run by now, as they fill the nonce lists.
  PolicyDirectives policy = configured;
  add_sources(policy, "script-src", script_nonces, table.script_file_hashes,
              entry->inline_script_hashes);
  // Browsers that honour nonces ignore 'unsafe-inline' once the directive carries one, so the
  // style elements then need the nonces that add_style_nonce_placeholders makes room for.
  add_sources(policy, "style-src", style_nonces, {}, {});
  response.body = std::move(text);
  response.content_security_policy = policy_text(policy);
  return response;
}

}  // namespace corvak::app

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace corvak::app {
namespace {

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // Keeps the length, so offsets found in the lowered copy hold in the original; the functions
  // below rely on it. The unsigned cast is needed because tolower is undefined for negative char
  // values.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Where the next element with this tag name opens, at or after `from`.
std::size_t find_tag(const std::string& lower, std::string_view tag, std::size_t from) {
  const std::string open = "<" + std::string(tag);
  for (std::size_t at = lower.find(open, from); at != std::string::npos;
       at = lower.find(open, at + 1)) {
    const std::size_t next = at + open.size();
    // The name must end here, so a search for "style" passes over "styled". Both the tag and the
    // text must already be in lower case.
    if (next < lower.size() && (lower[next] == '>' || lower[next] == ' ' || lower[next] == '\t' ||
                                lower[next] == '\n' || lower[next] == '\r' || lower[next] == '/')) {
      return at;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string compress_asset(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
    return {};
  }
  out.resize(size);
  return out;
}

std::string sha256_source(std::string_view bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  unsigned char encoded[64];
  // The 32-byte digest becomes 44 characters plus a terminating zero, within the 64-byte buffer; n
  // counts the 44 alone.
  const int n = EVP_EncodeBlock(encoded, digest, sizeof digest);
  return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(n)) +
         "'";
}

std::string add_style_nonce_placeholders(std::string_view html) {
  std::string out(html);
  // The lowered copy is made anew for each search because an insertion shifts the offsets behind
  // it.
  for (std::size_t at = find_tag(lower_ascii(out), "style", 0); at != std::string::npos;
       at = find_tag(lower_ascii(out), "style", at + 1)) {
    const std::size_t close = out.find('>', at);
    if (close == std::string::npos) break;
    // Looks at the opening tag alone, not at the style rules. A tag that has a nonce is left as it
    // is, so a second run changes nothing.
    if (lower_ascii(std::string_view(out).substr(at, close - at)).find("nonce=") !=
        std::string::npos)
      continue;
    out.insert(at + 6, " nonce=\"" + std::string(kStyleNoncePlaceholder) + "\"");
  }
  return out;
}

std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> scripts;
  const std::string text(html);
  const std::string lower = lower_ascii(html);
  for (std::size_t at = find_tag(lower, "script", 0); at != std::string::npos;
       at = find_tag(lower, "script", at + 1)) {
    const std::size_t open_end = lower.find('>', at);
    if (open_end == std::string::npos) break;
    const std::size_t close = lower.find("</script", open_end);
    if (close == std::string::npos) break;
    // If the opening tag ends at offset 7 and the closing tag starts at 11, three characters from
    // offset 8 are taken, in their original case. An element with nothing between its tags adds no
    // entry.
    if (close > open_end + 1) scripts.push_back(text.substr(open_end + 1, close - open_end - 1));
    // Going on from the closing tag keeps a script tag quoted inside the script from counting as a
    // new element.
    at = close;
  }
  return scripts;
}

}  // namespace corvak::app
