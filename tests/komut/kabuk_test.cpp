// Files to the clipboard with a clipboard that takes them (the window layer's
// part is faked): which paths count, which repeat and which are missing.
#include <gtest/gtest.h>

#include <memory>

#include "../lib/lib_test_support.h"
#include "platform/desk_feedback.h"
#include "support/temp_dir.h"

namespace {
using corvak::lib::testing::call_command;
using nlohmann::json;

struct FakeClipboard : corvak::FileClipboard {
  bool accept = true;
  std::vector<std::vector<std::string>> offers;
  bool put_files(const std::vector<std::string>& uris) override {
    offers.push_back(uris);
    return accept;
  }
};

TEST(FilesToClipboard, RepeatsAreSkippedAndBadPathsCounted) {
  corvak::testing::TempDir dir;
  corvak::testing::write_file(dir / "a b.mov", "x");
  const std::string a = (dir / "a b.mov").string();
  auto clipboard = std::make_shared<FakeClipboard>();
  corvak::set_file_clipboard(clipboard);
  auto app = std::make_shared<corvak::app::App>();

  // The same file written with doubled and trailing separators is one file.
  std::string doubled = a;
  doubled.insert(doubled.rfind('/'), "/");
  auto answer =
      call_command(app, "dosyalari_panoya_kopyala",
                   {{"paths", {a, doubled + "/", "göreli.mov", "", " " + a, a + ".yok"}}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ(*answer, (nlohmann::ordered_json{{"kopyalanan", 1}, {"eksik", 4}}));
  ASSERT_EQ(clipboard->offers.size(), 1u);
  EXPECT_EQ(clipboard->offers[0],
            (std::vector<std::string>{"file://" + dir.path().string() + "/a%20b.mov"}));

  // Nothing usable: the clipboard is not touched.
  answer = call_command(app, "dosyalari_panoya_kopyala", {{"paths", {a + ".yok"}}});
  EXPECT_EQ(answer.error(), "corvak:error:{\"key\":\"error.backend.file_missing\"}");
  EXPECT_EQ(clipboard->offers.size(), 1u);

  clipboard->accept = false;
  answer = call_command(app, "dosyalari_panoya_kopyala", {{"paths", {a}}});
  EXPECT_EQ(answer.error(), "corvak:error:{\"key\":\"error.unknown\"}");
  corvak::set_file_clipboard(nullptr);
}

}  // namespace
