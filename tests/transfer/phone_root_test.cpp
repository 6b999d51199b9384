// The text form of phone roots: what the engine routes to the phone offload
// and which device a root's volume is.
#include "transfer/phone_root.h"

#include <gtest/gtest.h>

namespace corvak::transfer {
namespace {

// An expected nullopt means the text is no phone path: the prefix is missing or in capitals, or
// nothing is left as the device.
TEST(PhonePath, ParsesTheFormAndItsMarkers) {
  struct Case {
    std::string text;
    std::optional<PhonePath> expected;
  };
  // Only the last marker is taken off, so "X#ptp#kilitli" keeps "X#ptp" as its device. A slash
  // with nothing after it gives an empty part, not an absent one: "ABC/" has the folder "", "ABC"
  // has none. Everything after the second slash is the file, further slashes included.
  const std::vector<Case> cases = {
      {"iphone:ABC", PhonePath{"ABC", std::nullopt, std::nullopt, false}},
      {"iphone:ABC#ptp", PhonePath{"ABC", std::nullopt, std::nullopt, true}},
      {"iphone:#ptp", std::nullopt},
      {"iphone:#kilitli", std::nullopt},
      {"iphone:X#ptp#kilitli", PhonePath{"X#ptp", std::nullopt, std::nullopt, true}},
      {"iphone:AB/C#okunuyor", PhonePath{"AB", "C", std::nullopt, true}},
      {"iphone:ABC/100APPLE/IMG_0001.MOV", PhonePath{"ABC", "100APPLE", "IMG_0001.MOV", false}},
      {"iphone:D/F/a/b", PhonePath{"D", "F", "a/b", false}},
      {"iphone:ABC/", PhonePath{"ABC", "", std::nullopt, false}},
      {"iphone:ABC//", PhonePath{"ABC", "", "", false}},
      {"iphone:/x", std::nullopt},
      {"iphone:", std::nullopt},
      {"iphone", std::nullopt},
      {"/media/u/CARD/DCIM", std::nullopt},
      {"IPHONE:ABC", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_phone_path(c.text), c.expected) << c.text;
  EXPECT_EQ(phone_file_path("ABC", "100APPLE", "IMG_1.MOV"), "iphone:ABC/100APPLE/IMG_1.MOV");
}

}  // namespace
}  // namespace corvak::transfer
