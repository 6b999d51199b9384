// A plugin's answer read strictly, checked against its batch and turned
// into proposals.
#include "plugin/calistirma/response.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvak::plugin {
namespace {

// The batch the validator gets in every test here. Clips 11 and 12 belong to it; the cases below
// use 99 as the id that was never handed out.
const std::vector<std::int64_t> kBatch = {11, 12};

// The refusal of reading and checking, or "" when the answer is accepted.
std::string verdict(const std::string& text) {
  // Reading comes before checking, and its error returns at once, so malformed text never reaches
  // the batch rules.
  auto parsed = plugin::calistirma::parse_plugin_response(text);
  if (!parsed) return parsed.error();
  auto valid = plugin::calistirma::validate_plugin_response(*parsed, kBatch);
  // A passing check may carry the plugin's own message; it is dropped here, so "" stands only for
  // "accepted".
  return valid ? "" : valid.error();
}

TEST(PluginResponse, ReadingAndCheckingInOrder) {
  // Used alone, this expects some reading error without pinning the parser's wording; with a
  // detail appended, the whole sentence must match.
  const std::string invalid = "Eklenti geçerli bir cevap vermedi: ";
  struct Case {
    std::string text;
    std::string error;  // "" accepted; ending in ": " is a prefix
  };
  // Several cases fix which fault is reported when there are two. At the top level `color`
  // followed by `delete` names `color`, but inside an action `delete` wins although `color` stands
  // first. The 129 open brackets must hit the depth limit and not give the "invalid type" answer
  // that `[]` gets.
  const std::vector<Case> cases = {
      {" \n {\"status\":\"success\"} \n", ""},
      {"{}", ""},
      {"{\"status\":null,\"actions\":[{\"clip\":11,\"tag\":\"sahil\"}]}", ""},
      {"{} trailing", invalid},
      {"{}{}", invalid},
      {"[]", invalid + "invalid type: sequence, expected struct EklentiYaniti"},
      {"{\"status\":\"success\",\"status\":\"error\"}", invalid + "duplicate field `status`"},
      {"{\"actions\":[{\"clip\":12.0,\"tag\":\"x\"}]}", invalid},
      {"{\"actions\":[{\"clip\":\"12\",\"tag\":\"x\"}]}", invalid},
      {std::string(129, '[') + std::string(129, ']'), invalid + "recursion limit exceeded"},
      {"{\"status\":\"done\"}", "Eklenti desteklenmeyen 'done' sonuç durumunu verdi."},
      {"{\"status\":\"no_result\",\"actions\":[{\"clip\":11,\"tag\":\"x\"}]}",
       "Eklenti 'no_result' durumuyla birlikte uygulanabilir sonuç döndüremez."},
      {"{\"status\":\"no_results\",\"tags\":[{\"id\":11,\"tag\":\"x\"}]}",
       "Eklenti 'no_result' durumuyla birlikte uygulanabilir sonuç döndüremez."},
      {"{\"status\":\"no_result\",\"issues\":[{\"clip\":11,\"message\":\"bulanık\"}]}", ""},
      {"{\"delete\":[11],\"zzz\":1}",
       "Eklenti 'delete' istedi. Eklentiler dosya sistemi veya dışa aktarma işlemi yapamaz."},
      {"{\"color\":1,\"delete\":[11]}", "Eklenti desteklenmeyen 'color' çıktısını verdi."},
      {"{\"actions\":[{\"clip\":11,\"tag\":\"x\",\"color\":\"red\",\"delete\":true}]}",
       "Eklenti 'delete' istedi. Eklentiler klip silemez, taşıyamaz, karar veremez — bu "
       "kullanıcının işi."},
      {"{\"actions\":[{\"clip\":11,\"tag\":\"x\",\"color\":\"red\"}]}",
       "Eklenti desteklenmeyen 'color' işlemini istedi."},
      {"{\"actions\":[{\"clip\":11,\"tag\":\"x\",\"note\":\"y\"}]}",
       "Her eklenti eylemi tam olarak bir desteklenen işlem içermeli."},
      {"{\"actions\":[{\"clip\":11,\"kanit\":\"only a reason\"}]}",
       "Her eklenti eylemi tam olarak bir desteklenen işlem içermeli."},
      {"{\"actions\":[{\"clip\":99,\"tag\":\"x\"}]}",
       "Eklenti kendisine verilmeyen 99 numaralı klip için sonuç döndürdü."},
      {"{\"issues\":[{\"clip\":99,\"message\":\"m\"}]}",
       "Eklenti kendisine verilmeyen 99 numaralı klip için hata bildirdi."},
      {"{\"issues\":[{\"clip\":12,\"message\":\"\\u0001\\n\"}]}",
       "Eklenti 12 numaralı klip için geçersiz hata metni döndürdü."},
      {"{\"status\":\"error\",\"message\":\" model\\u0007yok \"}", "model yok"},
      {"{\"status\":\"error\"}", "Eklenti işlemi tamamlayamadı."},
  };
  for (const Case& c : cases) {
    // Cut to 120 bytes so that the 258-bracket case does not flood a failure message.
    SCOPED_TRACE(c.text.substr(0, 120));
    const std::string got = verdict(c.text);
    // An empty expectation does not end in ": ", so accepted answers take the exact comparison and
    // any refusal text fails them.
    if (c.error.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.error)) << got;
    else
      EXPECT_EQ(got, c.error);
  }
}

// Values outside their limits do not make the answer invalid: validation passes it whole, and the
// conversion to proposals then clamps or drops them one by one.
TEST(PluginResponse, ActionsBecomeProposalsWithinTheirLimits) {
  const std::string tag61(61, 't');
  const std::string text = R"({"message":"tamam","actions":[
    {"clip":11,"tag":"sahil","kanit":"kum ve deniz"},
    {"clip":11,"tag":")" + tag61 +
                           R"("},
    {"clip":11,"rating":7},
    {"clip":12,"rating":-2},
    {"clip":11,"note":"\u0001\u0002"},
    {"clip":12,"note":"ilk"},
    {"clip":12,"note":"son","kanit":"\u0007"},
    {"clip":12,"title":"Gün batımı"},
    {"clip":12,"collection":"Seçkiler"},
    {"clip":12,"finding":{"start_ms":-40,"end_ms":null,"text":"el sallama","extra":1}}],
    "tags":[{"id":12,"tag":"eski","extra":true}],
    "issues":[{"clip":11,"message":"ses yok"}]})";
  auto parsed = plugin::calistirma::parse_plugin_response(text);
  // Must be an ASSERT, since `*parsed` is dereferenced by everything that follows.
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  auto valid = plugin::calistirma::validate_plugin_response(*parsed, kBatch);
  ASSERT_TRUE(valid.has_value()) << valid.error();
  EXPECT_EQ(*valid, std::optional<std::string>("tamam"));

  // `std::nullopt` sets no restriction, so every kind of proposal in the answer is converted.
  const auto all = plugin::calistirma::actions_to_proposals(*parsed, std::nullopt);
  plugin::calistirma::ClipProposals c11;
  c11.tags = {{"sahil", "kum ve deniz"}};  // the 61-character tag is dropped, the rest used
  // Ratings are clamped to the nearest bound: 7 becomes 5 here, and -2 becomes 0 for clip 12.
  c11.rating = 5;
  c11.issues = {"ses yok"};
  plugin::calistirma::ClipProposals c12;
  c12.rating = 0;
  c12.note = plugin::calistirma::ProposedText{
      "son", std::nullopt};  // the later note wins; an unusable reason is none
  c12.title = "Gün batımı";
  c12.collections = {{"Seçkiler", std::nullopt}};
  // The start of -40 is raised to 0, the null end stays absent, and the unknown key `extra` is
  // ignored, whereas an unknown key directly in an action is refused.
  c12.findings = {plugin::calistirma::Bulgu{0, std::nullopt, "el sallama"}};
  // Comes from the top-level `tags` list, whose entries name the clip with `id` and land beside
  // tags given as actions.
  c12.tags = {{"eski", std::nullopt}};
  EXPECT_EQ(all.at(11), c11);
  EXPECT_EQ(all.at(12), c12);

  // Limited to tags: the valid title and the rest are accepted but ignored.
  const auto tags_only =
      plugin::calistirma::actions_to_proposals(*parsed, std::vector<std::string>{"tag"});
  plugin::calistirma::ClipProposals t12;
  t12.tags = {{"eski", std::nullopt}};
  EXPECT_EQ(tags_only.at(12), t12);
  // Clip 11 is compared field by field because it also has an issue, and this test does not settle
  // what a restriction does to issues.
  EXPECT_EQ(tags_only.at(11).tags, c11.tags);
  EXPECT_FALSE(tags_only.at(11).rating.has_value());
}

// Control characters act as spaces, outer spaces go, and text with nothing left gives no value.
// "ğğğ" is six bytes but three characters, so it fits a limit of 3; with a fourth character the
// text is rejected, not shortened.
TEST(PluginResponse, CleaningCountsCharactersNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::optional<std::string> cleaned;
  };
  // `\xc2\x85` is U+0085, a control character of two bytes that must become one space. The literal
  // is split before "b" because a hex escape would otherwise take that letter as another digit.
  const std::vector<Case> cases = {
      {"  a\tb\nc  ", 10, "a b c"},
      {"\x01\x7f", 10, std::nullopt},
      {"a\xc2\x85"
       "b",
       10, "a b"},
      {std::string(60, 'x'), 60, std::string(60, 'x')},
      {"ğğğ", 3, "ğğğ"},
      {"ğğğğ", 3, std::nullopt},
      {"", 5, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(plugin::calistirma::clean_plugin_text(c.text, c.limit), c.cleaned);
  }
}

}  // namespace
}  // namespace corvak::plugin
