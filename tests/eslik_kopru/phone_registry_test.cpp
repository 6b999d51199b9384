// The paired-phone list over a store in memory: what loads, what a change
// writes, and that a failed write changes nothing.
#include <gtest/gtest.h>

#include "eslik_kopru/phone_registry.h"
#include "support/temp_home.h"

namespace corvak::eslik_kopru {
namespace {

using eslik::PairedPhone;

// Fills the whole key with one byte, so phones with different fill values have different keys and
// a key can be rebuilt from its fill alone.
PairedPhone phone(const std::string& id, std::uint8_t fill) {
  PairedPhone p{id, "Telefon " + id, {}};
  p.anahtar.fill(fill);
  return p;
}

// The hex text of the key that phone() makes for the same fill; the id has no part in it.
std::string key_hex(std::uint8_t fill) { return eslik::hex_encode(phone("x", fill).anahtar); }

// The registry and the test hold the same store, so a test can plant an item or an error before a
// call and look at the stored text and the number of writes after it.
class PhoneRegistryTest : public corvak::testing::HomeTest {
 protected:
  std::shared_ptr<FakeSecretStore> store = std::make_shared<FakeSecretStore>();
};

// Two kinds of damage are told apart. A key with the wrong length or with characters that are not
// hex loses just that phone, while a missing or repeated member, or text that is not a plain list,
// empties the whole result. The "zz" case replaces two digits, so its length is right and the
// characters alone are at fault.
TEST_F(PhoneRegistryTest, LoadingReadsWhatTheItemHolds) {
  const std::string k1 = key_hex(1), k2 = key_hex(2);
  struct Case {
    const char* name;
    std::optional<std::string> item;
    std::vector<std::string> ids;
  } cases[] = {
      {"no item", std::nullopt, {}},
      {"empty list", "[]", {}},
      {"two objects",
       R"([{"id":"a","ad":"A","anahtar":")" + k1 + R"("},{"id":"b","ad":"B","anahtar":")" + k2 +
           "\"}]",
       {"a", "b"}},
      {"arrays and upper case",
       R"([["a","A",")" +
           [&] {
             // toupper is undefined for negative values, hence the cast to unsigned char first.
             std::string u = k1;
             for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
             return u;
           }() +
           "\"]]",
       {"a"}},
      {"extra member", R"([{"id":"a","ad":"A","anahtar":")" + k1 + R"(","renk":"mavi"}])", {"a"}},
      {"62 hex drops that phone",
       R"([{"id":"a","ad":"A","anahtar":")" + k1.substr(2) +
           R"("},{"id":"b","ad":"B","anahtar":")" + k2 + "\"}]",
       {"b"}},
      {"66 hex drops that phone", R"([{"id":"a","ad":"A","anahtar":")" + k1 + R"(00"}])", {}},
      {"non-hex drops that phone",
       R"([{"id":"a","ad":"A","anahtar":"zz)" + k1.substr(2) + "\"}]",
       {}},
      {"missing key empties all",
       R"([{"id":"a","ad":"A"},{"id":"b","ad":"B","anahtar":")" + k2 + "\"}]",
       {}},
      {"repeated member empties all",
       R"([{"id":"a","id":"b","ad":"A","anahtar":")" + k1 + "\"}]",
       {}},
      {"text after the list", "[] x", {}},
      {"not a list", R"({"id":"a"})", {}},
  };
  for (const auto& c : cases) {
    // Has to be set before loading, as each case makes a new registry from the store.
    store->item = c.item;
    std::vector<std::string> ids;
    for (const auto& p : load_paired_phones(store)->list_phones()) ids.push_back(p.id);
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  EXPECT_EQ(log_text(), "") << "a missing or unreadable item is not logged";
  // Loading does not write back, not even after dropping a phone.
  EXPECT_EQ(store->writes, 0);
}

TEST_F(PhoneRegistryTest, ReadFailureIsLoggedAndEmpty) {
  // A store that cannot be read is different from one without an item: the list is empty in both
  // cases, but this one leaves a log line with the store's own message.
  store->read_error = "Anahtar Zinciri: bağlantı yok";
  EXPECT_TRUE(load_paired_phones(store)->list_phones().empty());
  EXPECT_NE(log_text().find("iPhone anahtarları okunamadı: Anahtar Zinciri: bağlantı yok"),
            std::string::npos);
}

TEST_F(PhoneRegistryTest, ChangesAreWrittenBeforeTheyAreKept) {
  auto registry = load_paired_phones(store);
  ASSERT_TRUE(registry->save_phone(phone("a", 1)));
  ASSERT_TRUE(registry->save_phone(phone("b", 2)));
  ASSERT_TRUE(registry->save_phone(phone("a", 3)));  // again: moves to the end with its new key
  EXPECT_EQ(*store->item, R"([{"id":"b","ad":"Telefon b","anahtar":")" + key_hex(2) +
                              R"("},{"id":"a","ad":"Telefon a","anahtar":")" + key_hex(3) + "\"}]");
  // The second save replaced the key under the same id and did not add a second entry.
  EXPECT_EQ(registry->find_phone("a")->anahtar, phone("a", 3).anahtar);
  // Ids are compared with their case.
  EXPECT_FALSE(registry->find_phone("A"));

  const int writes = store->writes;
  ASSERT_TRUE(registry->forget_phone("nobody"));  // still rewritten, unchanged
  EXPECT_EQ(store->writes, writes + 1);
  EXPECT_EQ(registry->list_phones().size(), 2u);

  ASSERT_TRUE(registry->forget_phone("b"));
  ASSERT_TRUE(registry->forget_phone("a"));
  EXPECT_EQ(*store->item, "[]");
  EXPECT_TRUE(registry->list_phones().empty());
}

TEST_F(PhoneRegistryTest, FailedWriteLeavesItemAndMemory) {
  auto registry = load_paired_phones(store);
  ASSERT_TRUE(registry->save_phone(phone("a", 1)));
  // A copy of the text, to compare with after the failed calls.
  const auto before = *store->item;
  store->write_error = "Anahtar Zinciri: kilitli";
  // Both calls run while the list is being made, before the first check. Each must start from the
  // same single phone and hand on the store's message unchanged.
  for (auto result : {registry->save_phone(phone("b", 2)), registry->forget_phone("a")}) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Anahtar Zinciri: kilitli");
  }
  EXPECT_EQ(*store->item, before);
  // Neither was "b" added nor "a" removed in memory, so the registry still agrees with the stored
  // item.
  ASSERT_EQ(registry->list_phones().size(), 1u);
  EXPECT_EQ(registry->list_phones()[0].id, "a");
}

TEST_F(PhoneRegistryTest, KeyNeverReachesTheLog) {
  store->read_error = "Anahtar Zinciri: x";
  (void)load_paired_phones(store);
  // An empty message lets the store be read again, so that the save below can succeed.
  store->read_error.clear();
  auto registry = load_paired_phones(store);
  ASSERT_TRUE(registry->save_phone(phone("a", 0xab)));
  // Looks for the hex form, the one in which the key is stored.
  EXPECT_EQ(log_text().find(key_hex(0xab)), std::string::npos);
}

}  // namespace
}  // namespace corvak::eslik_kopru
