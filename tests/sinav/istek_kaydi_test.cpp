// Recorded search requests: the strict reading of stored texts and command
// arguments, and the writer's exact form.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "sinav/istek_kaydi.h"

namespace corvak::sinav {
namespace {

// The two constants are the request and environment halves of a stored record, and record() joins
// them with a version into the object form. The same halves placed by position make the array
// form, and both must read to equal values. The writer is compared with record("1") character for
// character, so the constants have to keep its member order and have no spaces. The last test
// reads scope and request arguments from parsed JSON instead of text.
const std::string kGirdi =
    R"({"terimler":["deniz"],"suzgecler":["vertical"],"haricler":[{"terim":"gece","suzgecler":[]}],)"
    R"("kapsam":{"filter":"all","collection":3,"tag":"","filters":["date:2024-05-01"]},"dil":"tr",)"
    R"("gorunum":{"tahmin_tavani":24,"politika":"kesin-yoksa-sakla-v1"}})";
const std::string kOrtam = R"({"diller":["tr","en"],"konusma":true,"yazi":false,"gorsel":true,)"
                           R"("gorsel_model":"siglip2-base-p16-384","sozluk_surumu":9})";

// The version is pasted in as raw JSON text, so a case can pass "-1" or "2" without any
// conversion.
std::string record(const std::string& surum, const std::string& ortam = kOrtam) {
  return R"({"surum":)" + surum + R"(,"girdi":)" + kGirdi + R"(,"ortam":)" + ortam + "}";
}

TEST(RequestRecordTest, WhatReadsAndWhatIsUnreadable) {
  const std::string array_form = "[1," + kGirdi + "," + kOrtam + "]";
  // The model may be left out and then reads as an empty optional; the dictionary version, missing
  // from the next text, may not.
  const std::string no_model =
      R"({"diller":[],"konusma":false,"yazi":false,"gorsel":false,"sozluk_surumu":9})";
  const std::string no_dictionary = R"({"diller":[],"konusma":false,"yazi":false,"gorsel":false})";
  struct Case {
    std::string what, text;
    bool readable;
  };
  // Broken texts are cut from a good record. substr(1) drops the opening brace, and substr(11)
  // drops {"surum":1, so that a new head can be put in front. Repeated keys have to be tested as
  // text, since a parsed JSON object holds each key once.
  const Case cases[] = {
      {"object form", record("1"), true},
      {"array form", array_form, true},
      {"line breaks around", "\n\t " + record("1") + "\r\n ", true},
      {"unknown keys skipped", R"({"x":0,)" + record("1").substr(1), true},
      {"version 2", record("2"), false},
      {"text after the value", record("1") + " x", false},
      {"a second value", record("1") + "{}", false},
      {"a repeated key", R"({"surum":1,"surum":1,)" + record("1").substr(11), false},
      {"a repeated key deep inside",
       record(
           "1",
           R"({"diller":[],"diller":[],"konusma":false,"yazi":false,"gorsel":false,"sozluk_surumu":9})"),
       false},
      {"no dictionary version", record("1", no_dictionary), false},
      {"array too long", "[1," + kGirdi + "," + kOrtam + ",0]", false},
      {"array too short", "[1," + kGirdi + "]", false},
      {"negative version", record("-1"), false},
      {"not JSON", "{surum:1}", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_request_record(c.text).has_value(), c.readable) << c.what;

  const auto object = read_request_record(record("1"));
  const auto array = read_request_record(array_form);
  ASSERT_TRUE(object && array);
  EXPECT_EQ(*object, *array);
  EXPECT_EQ(object->girdi.kapsam.collection, 3);
  EXPECT_EQ(object->ortam.gorsel_model, "siglip2-base-p16-384");
  const auto without_model = read_request_record(record("1", no_model));
  ASSERT_TRUE(without_model);
  EXPECT_FALSE(without_model->ortam.gorsel_model);
}

TEST(RequestRecordTest, TheWriterGivesTheTablesOrderCompactlyAndReadsBack) {
  const auto read = read_request_record(record("1"));
  ASSERT_TRUE(read);
  const std::string written = write_request_record(read->girdi, read->ortam);
  EXPECT_EQ(written, record("1"));
  // Both sides are optionals, so a text that failed to read back would also compare unequal.
  EXPECT_EQ(read_request_record(written), read);
}

TEST(RequestRecordTest, ScopeAndRequestArguments) {
  using json = nlohmann::json;
  // Missing scope members take defaults: an empty object gives empty texts, collection 0 and no
  // filters, and a two-element array leaves the last two at theirs.
  const auto empty = read_scope_argument(json::object());
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (AramaKapsamiGirdisi{"", 0, "", {}}));
  const auto short_array = read_scope_argument(json::parse(R"(["all", 4])"));
  ASSERT_TRUE(short_array);
  EXPECT_EQ(*short_array, (AramaKapsamiGirdisi{"all", 4, "", {}}));
  // A default covers only a missing member. A null tag, a fractional collection, a text in place
  // of a list, a fifth array element and a bare string are all refused.
  for (const char* bad : {R"({"tag":null})", R"({"collection":1.5})", R"({"filters":"x"})",
                          R"(["all",0,"","",[]])", R"("all")"}) {
    EXPECT_FALSE(read_scope_argument(json::parse(bad))) << bad;
  }

  // A default-constructed json is null. Like a null pointer, it reads successfully as no request,
  // so the outer result holds and the inner optional is empty.
  const json null_value;
  const auto none = read_request_argument(&null_value);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_FALSE(*read_request_argument(nullptr));
  const json given = json::parse(kGirdi);
  const auto request = read_request_argument(&given);
  ASSERT_TRUE(request && *request);
  EXPECT_EQ((*request)->terimler, std::vector<std::string>{"deniz"});
  // Unlike the scope, a request has required members, so an object with terimler alone is refused.
  for (const char* bad : {"3", R"("x")", R"({"terimler":[]})"}) {
    const json value = json::parse(bad);
    EXPECT_FALSE(read_request_argument(&value)) << bad;
  }
}

}  // namespace
}  // namespace corvak::sinav
