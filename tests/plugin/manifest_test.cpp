// The manifest reader's effective values and refusals, the id rule and the
// checks of `needs` and `scopes`, each as a table of small snippets.
#include "plugin/manifest.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/error_text.h"

namespace corvak::plugin {
namespace {

// A readable manifest with the given extra members spliced in.
std::string manifest(const std::string& extra = "") {
  // The extra members go after enables and are given without a leading comma. With none, the comma
  // is left out too and the text stays valid JSON.
  return R"({"id":"demo","name":"Demo","version":"1.0","enables":["x"])" +
         (extra.empty() ? std::string() : "," + extra) + "}";
}

TEST(PluginManifest, EffectiveFramesTimeoutAndApi) {
  struct Case {
    std::string extra;
    std::uint64_t frames, timeout;
    std::uint32_t api;
  };
  // Absent and null values give the defaults 6, 60 and 1. Frames are held to 1 to 24, so 0 becomes
  // 1 and 100 becomes 24; the timeout is held to 5 to 900. The api is passed on unchanged, from 0
  // up to the largest 32-bit value.
  const Case cases[] = {
      {"", 6, 60, 1},
      {R"("frames":0,"timeout":1,"api":0)", 1, 5, 0},
      {R"("frames":7,"timeout":600,"api":null)", 7, 600, 1},
      {R"("frames":100,"timeout":3600,"api":4294967295)", 24, 900, 4294967295u},
      {R"("frames":null,"timeout":null)", 6, 60, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    auto t = parse_plugin_manifest(manifest(c.extra));
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_EQ(effective_frames(*t), c.frames);
    EXPECT_EQ(effective_timeout(*t), c.timeout);
    EXPECT_EQ(effective_api(*t), c.api);
  }
}

TEST(PluginManifest, UnreadableManifestsSayWhy) {
  struct Case {
    std::string text;
    std::string reason_part;
  };
  // Covers wrong number types, a value one above the 32-bit limit, a doubled key, a missing
  // required member, text after the end and a top level that is no object. A size_mb of null is
  // refused although the member may be left out.
  const Case cases[] = {
      {manifest(R"("frames":2.5)"), "frames"},
      {manifest(R"("timeout":-1)"), "timeout"},
      {manifest(R"("api":4294967296)"), "api"},
      {manifest(R"("models":[{"id":"a","file":"a.bin","label":"A","size_mb":null}])"), "size_mb"},
      {manifest(R"("komut":7)"), "komut"},
      {manifest(R"("model":{"file":"m.bin"})"), "runtime"},
      {R"({"id":"demo","id":"demo","name":"Demo","version":"1","enables":[]})",
       "duplicate field `id`"},
      {manifest() + " trailing", ""},
      {R"({"id":"demo","name":"Demo","version":"1.0"})", "enables"},
      {"[1]", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_plugin_manifest(c.text);
    ASSERT_FALSE(t.has_value());
    // An empty reason_part is found in any text, so those rows only check that the manifest is
    // refused.
    EXPECT_NE(t.error().find(c.reason_part), std::string::npos) << t.error();
  }
}

TEST(PluginManifest, NullOptionalsAreAbsentAndUnknownKeysIgnored) {
  auto t = parse_plugin_manifest(
      manifest(R"("description":null,"author":"A","model":null,"komut":null,"extra":{"k":1})"));
  ASSERT_TRUE(t.has_value()) << t.error();
  EXPECT_FALSE(t->description);
  EXPECT_EQ(t->author, "A");
  EXPECT_FALSE(t->model);
  EXPECT_FALSE(t->komut);
  // The closing brace is cut off so that one more member can be added. A key that merely starts
  // like a known one is ignored as well.
  EXPECT_TRUE(
      parse_plugin_manifest(manifest().substr(0, manifest().size() - 1) + R"(,"enables2":[]})"));
  // The enables member is required, but its list may be empty.
  auto empty = parse_plugin_manifest(R"({"id":"demo","name":"Demo","version":"1","enables":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->enables.empty());
}

TEST(PluginManifest, IdRuleAndReservedIds) {
  struct Case {
    std::string id;
    bool valid;
    bool reserved;
  };
  // An id has 1 to 40 characters: 41 are refused, and "aB3-_" plus 35 more is just allowed. The
  // non-ASCII letter is a separate literal because the e after it would otherwise be read as part
  // of the hex escape. Reserved ids are matched by exact case and still count as valid.
  const Case cases[] = {
      {"", false, false},
      {std::string(41, 'a'), false, false},
      {"aB3-_" + std::string(35, 'z'), true, false},
      {"a.b", false, false},
      {"a b", false, false},
      {"\xc3\xa7"
       "ek",
       false, false},
      {"text", true, true},
      {"Text", true, false},
      {"recall", true, true},
      {"go", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_valid_plugin_id(c.id), c.valid);
    EXPECT_EQ(is_reserved_plugin_id(c.id), c.reserved);
  }
}

TEST(PluginManifest, NeedsStopAtTheFirstBadEntry) {
  const std::string path_text =
      "Eklenti 'path' istiyor. Orijinal video yolu güvenlik nedeniyle paylaşılmıyor; kare erişimi "
      "için 'frames' kullan.";
  // Entries are checked in their order and the first bad one decides the error. With "bogus" first
  // the message is about bogus, and with "path" first it is the special text for path.
  EXPECT_EQ(parse_plugin_needs({"bogus", "path"}).error(),
            error_key_message("error.plugin.bad_need", {{"need", "bogus"}}));
  EXPECT_EQ(parse_plugin_needs({"path", "bogus"}).error(), path_text);
  // Naming a need twice does no harm, and needs that were not named stay off.
  auto ok = parse_plugin_needs({"frames", "text", "frames"});
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->frames);
  EXPECT_TRUE(ok->text);
  EXPECT_FALSE(ok->transcript);
  EXPECT_FALSE(ok->visual);
}

// Repeated scopes collapse to their first appearance, so clip, clip, archive becomes clip,
// archive.
TEST(PluginManifest, ScopesKeepFirstAppearanceAndContractChecksNeedsFirst) {
  EXPECT_EQ(parse_plugin_scopes({"clip", "clip", "archive"}).value(),
            (std::vector<std::string>{"clip", "archive"}));
  EXPECT_EQ(parse_plugin_scopes({"clip", "world"}).error(),
            error_key_message("error.plugin.bad_scope", {{"scope", "world"}}));
  // Both lists are bad here and the need is reported. The next case has a good need, so the scope
  // error comes through.
  EXPECT_EQ(check_plugin_contract({"bogus"}, {"world"}).error(),
            error_key_message("error.plugin.bad_need", {{"need", "bogus"}}));
  EXPECT_EQ(check_plugin_contract({"visual"}, {"world"}).error(),
            error_key_message("error.plugin.bad_scope", {{"scope", "world"}}));
  EXPECT_TRUE(check_plugin_contract({"visual"}, {"selected"}).has_value());
}

TEST(PluginManifest, ModelOptions) {
  auto single = parse_plugin_manifest(manifest(R"("model":{"file":"m.gguf","runtime":"llama"})"));
  ASSERT_TRUE(single.has_value()) << single.error();
  // A single model has no id or label of its own, so its option gets the id "default" and the
  // plugin's name as its label.
  const auto one = plugin_model_options(*single);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].id, "default");
  EXPECT_EQ(one[0].label, "Demo");
  EXPECT_EQ(one[0].file, "m.gguf");
  EXPECT_EQ(one[0].runtime, "llama");

  // A non-empty `models` wins over `model`.
  auto both = parse_plugin_manifest(manifest(
      R"("model":{"file":"m.gguf","runtime":"llama"},"models":[{"id":"a","file":"a.bin","label":"A","size_mb":5,"does":["x"]},{"id":"b","file":"b.bin","label":"B"}])"));
  ASSERT_TRUE(both.has_value()) << both.error();
  const auto two = plugin_model_options(*both);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].id, "a");
  EXPECT_EQ(two[0].size_mb, 5u);
  EXPECT_EQ(two[1].id, "b");

  // A plugin without models is no error; it gets an empty list.
  auto none = parse_plugin_manifest(manifest());
  EXPECT_TRUE(plugin_model_options(*none).empty());
}

}  // namespace
}  // namespace corvak::plugin
