/*
 * Checks how an error survives being written as text and read back. A keyed error becomes a
 * prefixed JSON object that from_message parses again, while input of another shape is kept whole
 * as plain text. Added context changes the message of a plain error but not that of a keyed one.
 */
#include "runtime/error.h"

#include <gtest/gtest.h>

namespace corvak {
inline namespace runtime {
namespace {

TEST(Error, KeyedErrorsRoundTripThroughTheirWireText) {
  const Error cases[] = {
      Error::keyed("error.backend.busy_mutation", {}, ErrorKind::Busy),
      Error::keyed("error.disk_full", {{"need", "12"}, {"free", "3"}}, ErrorKind::DiskFull),
      Error::keyed("k", {{"v", "a\"b\\c\nd\x01/é"}}),
  };
  for (const Error& sent : cases) {
    const std::string wire = sent.message();
    ASSERT_TRUE(wire.starts_with("corvak:error:{\"key\":\"" + sent.key + "\"")) << wire;
    const Error read = Error::from_message(wire);
    EXPECT_EQ(read.key, sent.key);
    // Writing the read error again must give the same bytes, so parameter order and escaping have
    // to be stable.
    EXPECT_EQ(read.message(), wire);
    EXPECT_TRUE(read.detail.empty());
    // The wire carries no kind: what reads it back decides nothing on it.
    EXPECT_EQ(read.kind, ErrorKind::Failed);
  }
  // Parameters are sorted by name: need, free goes in and free, need comes out.
  EXPECT_EQ(Error::keyed("error.disk_full", {{"need", "12"}, {"free", "3"}}).message(),
            R"(corvak:error:{"key":"error.disk_full","params":{"free":"3","need":"12"}})");
  const Error read = Error::from_message(R"(corvak:error:{"key":"k","params":{"a":"1","b":"2"}})");
  EXPECT_EQ(read.params, (std::vector<ErrorParam>{{"a", "1"}, {"b", "2"}}));
}

// One bad part rejects the whole object: with the number 1 as a parameter value, even the usable
// key k is dropped and the full text, prefix included, becomes the detail.
TEST(Error, AnythingElseStaysAPlainText) {
  for (const std::string_view text : {
           "Dosya bulunamadı.",
           "",
           "corvak:error:",
           "corvak:error:{",
           R"(corvak:error:{"params":{}})",
           R"(corvak:error:{"key":3})",
           R"(corvak:error:{"key":"k","params":{"n":1}})",
           R"(corvak:error:{"key":"k","params":[]})",
           R"(corvak:error:["key"])",
       }) {
    const Error read = Error::from_message(text);
    EXPECT_TRUE(read.key.empty()) << text;
    EXPECT_EQ(read.detail, text);
    EXPECT_EQ(read.message(), text);
  }
}

TEST(Error, ContextGoesBeforeAPlainTextAndTheKindStays) {
  EXPECT_EQ(Error::cancelled("kopya iptal edildi").with_context("kopyalanamadı: ").message(),
            "kopyalanamadı: kopya iptal edildi");
  EXPECT_TRUE(Error::cancelled("x").with_context("a: ").is(ErrorKind::Cancelled));
  const Error keyed = Error::keyed("k", {}, ErrorKind::Busy).with_context("a: ");
  EXPECT_EQ(keyed.message(), R"(corvak:error:{"key":"k"})");
  EXPECT_TRUE(keyed.is(ErrorKind::Busy));
}

}  // namespace
}  // namespace runtime
}  // namespace corvak
