// The page scheme over a small hand-made table: lookup and its fall-backs,
// 404 for unknown paths, content types, nonces and the policy header.
#include <gtest/gtest.h>

#include <array>

#include "app/asset_protocol.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

// The nonce attribute already holds the placeholder that serving swaps for a number; a page
// without it would give the nonce checks below nothing to replace.
constexpr std::string_view kStart =
    "<!doctype html><html><head><style "
    "nonce=\"CORVAK_STYLE_NONCE\">body{}</style></head><body></body></html>";
// Two inline scripts, one script with a src and two bare style tags. The page therefore gives two
// script hashes and, once the placeholders are added, needs two nonces for one load.
constexpr std::string_view kGuidePage =
    "<html><head><script>var a=1;</script><style>p{}</style><style>q{}</style></head>"
    "<body><script src=\"x.js\"></script><script type=\"module\">go()</script></body></html>";

// The string_view vectors point into the strings of the two text vectors beside them, so those
// must live as long as the table and stay unchanged after construction. A copied Fixture would
// still view the strings of the one it was copied from.
struct Fixture {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> packed;
  std::vector<std::vector<std::string>> inline_hashes_text;
  std::vector<std::vector<std::string_view>> inline_hashes;
  std::vector<app::AssetEntry> entries;
  std::vector<std::string> script_hashes_text;
  std::vector<std::string_view> script_hashes;
  app::AssetTable table;

  Fixture() {
    // Sorted by key, as the generator writes them.
    files = {
        {"/assets/app.js", "console.log(1)"},
        {"/assets/font.woff2", "wOF2xxxx"},
        {"/assets/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
        {"/assets/pic.png", std::string("\x89PNG\r\n\x1a\n", 8) + "rest"},
        {"/index.html", std::string(kStart)},
        {"/kilavuz/en/guide/index.html", app::add_style_nonce_placeholders(kGuidePage)},
        {"/kilavuz/index.html", "<html>redirect</html>"},
        {"/kilavuz/manifest.json", "{}"},
        {"/sayfa kisa.html", "<p>x</p>"},
    };
    packed.reserve(files.size());
    inline_hashes_text.reserve(files.size());
    inline_hashes.reserve(files.size());
    for (const auto& [key, bytes] : files) {
      packed.push_back(app::compress_asset(bytes));
      inline_hashes_text.emplace_back();
      // One list is added for each file, even an empty one for a file that is not a page, so index
      // i means the same file in every per-file vector.
      if (key.ends_with(".html")) {
        // The hash is taken from the stored bytes, with the style placeholders already in. Those
        // sit in style tags and leave the script text unchanged.
        for (const auto& s : app::inline_scripts(bytes))
          inline_hashes_text.back().push_back(app::sha256_source(s));
      }
      // "/kilavuz/manifest.json" ends in ".json" and does not match, so app.js gives the single
      // shared hash.
      if (key.ends_with(".js")) script_hashes_text.push_back(app::sha256_source(bytes));
    }
    // Views are taken in a second pass, when the text vectors have stopped growing. Taken inside
    // the first loop, they could be left dangling by a later move of the strings.
    for (std::size_t i = 0; i < files.size(); ++i) {
      inline_hashes.emplace_back(inline_hashes_text[i].begin(), inline_hashes_text[i].end());
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      entries.push_back({files[i].first, packed[i], inline_hashes[i]});
    }
    script_hashes.assign(script_hashes_text.begin(), script_hashes_text.end());
    // The table is set last, from vectors that are complete and grow no further.
    table = {entries, script_hashes};
  }
};

// The first origin is the one that turns up under img-src and media-src in the policy text.
const app::PolicyOrigins kOrigins{"http://127.0.0.1:4321", std::string(app::kCommandChannelOrigin)};

TEST(AssetProtocol, ReleasePolicyIsTheFixedText) {
  EXPECT_EQ(app::policy_text(app::release_policy(kOrigins)),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' asset: http://127.0.0.1:4321 data: blob:; "
            "media-src 'self' asset: http://127.0.0.1:4321 blob:; font-src 'self'; "
            "connect-src 'self' ipc: http://ipc.localhost; object-src 'none'; base-uri 'self'; "
            "frame-src 'none'; frame-ancestors 'none'; form-action 'none'");
}

TEST(AssetProtocol, LookupFallbacksAndUnknownPaths) {
  Fixture f;
  const auto policy = app::release_policy(kOrigins);
  struct Row {
    std::string_view path;
    int status;
    std::string_view body_start;
    std::string_view type;
  };
  // Three spellings reach the start page. "kilavuz/en/guide/" gains a leading slash and
  // index.html, and "/sayfa%20kisa" is percent-decoded and then gains ".html". A mistyped chapter
  // must give 404 and not fall back to the start page, and its message names the path without the
  // leading slash.
  const Row rows[] = {
      {"/", 200, "<!doctype html>", "text/html"},
      {"", 200, "<!doctype html>", "text/html"},
      {"/index.html", 200, "<!doctype html>", "text/html"},
      {"kilavuz/en/guide/", 200, "<html><head><script>", "text/html"},
      {"kilavuz", 200, "<html>redirect", "text/html"},
      {"/sayfa%20kisa", 200, "<p>x</p>", "text/html"},
      {"/assets/app.js", 200, "console.log", "text/javascript"},
      {"/assets/logo.svg", 200, "<svg", "image/svg+xml"},
      {"/assets/pic.png", 200, "\x89PNG", "image/png"},
      {"/assets/font.woff2", 200, "wOF2", "font/woff2"},
      {"/kilavuz/manifest.json", 200, "{}", "application/json"},
      {"/kilavuz/en/guide/mistyped-chapter", 404,
       "asset not found: kilavuz/en/guide/mistyped-chapter", "text/plain"},
      {"/assets/missing.js", 404, "asset not found", "text/plain"},
  };
  for (const auto& row : rows) {
    // A constant nonce will do here, since these rows look at bodies and types and not at nonces.
    const auto answer = app::serve_page_asset(f.table, row.path, policy, [] { return 7; });
    EXPECT_EQ(answer.status, row.status) << row.path;
    EXPECT_TRUE(answer.body.starts_with(row.body_start))
        << row.path << ": " << answer.body.substr(0, 40);
    EXPECT_EQ(answer.content_type, row.type) << row.path;
    // The policy goes with pages that were found; scripts, images and the plain-text 404 carry
    // none.
    EXPECT_EQ(answer.content_security_policy.has_value(),
              row.status == 200 && row.type == "text/html")
        << row.path;
  }
}

TEST(AssetProtocol, NoncesAndHashesInThePolicy) {
  Fixture f;
  const auto policy = app::release_policy(kOrigins);
  // One counter serves three loads, so the numbers show who drew what: the start page takes 100,
  // its second load 101, and the guide with its two style tags 102 and 103.
  std::uint64_t next = 100;
  auto start = app::serve_page_asset(f.table, "/", policy, [&] { return next++; });
  EXPECT_NE(start.body.find("nonce=\"100\""), std::string::npos);
  EXPECT_EQ(start.body.find("CORVAK_STYLE_NONCE"), std::string::npos);
  const std::string app_hash = app::sha256_source("console.log(1)");
  // The closing semicolon matters: it proves that no further hash follows, as the start page has
  // no inline script.
  EXPECT_NE(start.content_security_policy->find("script-src 'self' " + app_hash + ";"),
            std::string::npos);
  EXPECT_NE(start.content_security_policy->find("style-src 'self' 'unsafe-inline' 'nonce-100';"),
            std::string::npos);
  // Every load has new nonces.
  auto again = app::serve_page_asset(f.table, "/", policy, [&] { return next++; });
  EXPECT_NE(again.content_security_policy->find("'nonce-101'"), std::string::npos);

  auto guide = app::serve_page_asset(f.table, "kilavuz/en/guide", policy, [&] { return next++; });
  // Shared script hashes come first, then the page's own in page order. The script with a src adds
  // nothing.
  EXPECT_NE(guide.content_security_policy->find("script-src 'self' " + app_hash + " " +
                                                app::sha256_source("var a=1;") + " " +
                                                app::sha256_source("go()") + ";"),
            std::string::npos)
      << *guide.content_security_policy;
  EXPECT_NE(guide.content_security_policy->find("'nonce-102' 'nonce-103'"), std::string::npos);
  // The policy never admits inline scripts in a release build.
  EXPECT_EQ(app::policy_text(policy).find("script-src 'self' 'unsafe-inline'"), std::string::npos);
  EXPECT_EQ(app::policy_text(policy).find("1420"), std::string::npos);
}

TEST(AssetProtocol, DamagedEntryCountsAsAbsent) {
  // The key is right but the bytes do not unpack, so the lookup finds the entry and the failure
  // comes from decompressing.
  std::array<app::AssetEntry, 1> entries{app::AssetEntry{"/index.html", "not brotli at all", {}}};
  app::AssetTable table{entries, {}};
  EXPECT_EQ(app::serve_page_asset(table, "/", app::release_policy(kOrigins)).status, 404);
  // A run of 300000 equal letters packs very small, so unpacking has to grow its output far beyond
  // the size of its input.
  EXPECT_EQ(app::decompress_asset(app::compress_asset(std::string(300000, 'x'))),
            std::string(300000, 'x'));
}

TEST(AssetProtocol, InlineScriptsAndStylePlaceholders) {
  EXPECT_EQ(app::inline_scripts(kGuidePage), (std::vector<std::string>{"var a=1;", "go()"}));
  // Tag names match in either case and keep their spelling; a style tag that already has a nonce
  // is left as it was.
  const auto marked =
      app::add_style_nonce_placeholders("<STYLE>a{}</STYLE><style nonce=\"x\">b{}</style>");
  EXPECT_EQ(marked,
            "<STYLE nonce=\"CORVAK_STYLE_NONCE\">a{}</STYLE><style nonce=\"x\">b{}</style>");
}

}  // namespace
}  // namespace corvak::lib
