/*
 * Runs JSON texts through read_update_record and checks which ones give a record and whether it
 * holds a package. The records that are read also go through write_update_record and back, which
 * must give an equal record. Two last checks compare the written text itself, because a round trip
 * alone would not notice a changed key order or added spaces.
 */
#include "app_services/update_record.h"

#include <gtest/gtest.h>

namespace corvak {
namespace {

// The keys stand in the writer's order and without spaces, since this text is also compared with
// the writer's output character for character.
constexpr const char* kFull =
    R"({"version":"1.0.0","date":"2026-01-02","url":"https://e.example/r","notes":"n",)"
    R"("mac":{"url":"https://e.example/p.zip","size":12,"sha256":"ab","signature":"cd"}})";

TEST(UpdateRecord, ReadsStrictlyAndWritesCompactly) {
  // An array with the values in fixed order is read as well as an object: four values, or five
  // with the package as an inner array of four. Unknown keys and trailing spaces pass, but a
  // repeated or missing key refuses the whole text.
  const struct {
    std::string text;
    bool readable;
    bool has_package;
  } cases[] = {
      {kFull, true, true},
      {R"({"version":"1","date":"d","url":"u","notes":"n"})", true, false},
      {R"({"version":"1","date":"d","url":"u","notes":"n","mac":null})", true, false},
      {R"({"version":"1","date":"d","url":"u","notes":"n","extra":[1,{"x":2}]}  )", true, false},
      {R"(["1","d","u","n"])", true, false},
      {R"(["1","d","u","n",["p",3,"s","g"]])", true, true},
      {R"(["1","d","u"])", false, false},
      {R"(["1","d","u","n",["p",3,"s"]])", false, false},
      {R"({"version":"1","date":"d","url":"u"})", false, false},
      {R"({"version":"1","version":"2","date":"d","url":"u","notes":"n"})", false, false},
      {R"({"version":"1","date":"d","url":"u","notes":"n","mac":{"url":"p","url":"q","size":1,"sha256":"s","signature":"g"}})",
       false, false},
      {R"({"version":"1","date":"d","url":"u","notes":"n","mac":{"url":"p","size":12.5,"sha256":"s","signature":"g"}})",
       false, false},
      {R"({"version":"1","date":"d","url":"u","notes":"n","mac":{"url":"p","size":"12","sha256":"s","signature":"g"}})",
       false, false},
      {R"({"version":"1","date":"d","url":"u","notes":"n","mac":{"url":"p","size":-1,"sha256":"s","signature":"g"}})",
       false, false},
      {R"({"version":"1","date":"d","url":"u","notes":"n"} x)", false, false},
      {R"({"Version":"1","date":"d","url":"u","notes":"n"})", false, false},
      {R"({"version":1,"date":"d","url":"u","notes":"n"})", false, false},
      {"<html>Moved</html>", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    const auto record = app_services::read_update_record(c.text);
    ASSERT_EQ(record.has_value(), c.readable) << c.text;
    // has_package means nothing for a refused text, and the lines below dereference the record.
    if (!record) continue;
    EXPECT_EQ(record->mac.has_value(), c.has_package) << c.text;
    // written and read back: the same record
    EXPECT_EQ(app_services::read_update_record(app_services::write_update_record(*record)), record)
        << c.text;
  }
  EXPECT_EQ(app_services::write_update_record(*app_services::read_update_record(kFull)), kFull);
  // Neither the input order nor the null survives: version comes first again and mac is left out.
  EXPECT_EQ(app_services::write_update_record(*app_services::read_update_record(
                R"({"notes":"n","url":"u","date":"d","version":"1","mac":null})")),
            R"({"version":"1","date":"d","url":"u","notes":"n"})");
}

}  // namespace
}  // namespace corvak
