// The sidebar's counters in the real window over a scanned catalogue, and
// rejected clips moved to the trash through the window's bridge: the
// protected reject stays, the other leaves the library and the counters.
#include <chrono>
#include <thread>

#include "app_window.h"
#include "support/scanned_catalogue.h"

namespace {
using namespace corvak::testing::window;

class Culling : public App {
 protected:
  void prepare_home() override {
    corvak::testing::scan_three_lavfi_clips_into_home(
        home_.path(),
        "INSERT INTO decisions (file_id, kind, value, created_at) SELECT id, 'state', 'reject', 1 "
        "FROM files WHERE file_name IN ('clip000.mp4', 'clip001.mp4');"
        "INSERT INTO collections (id, name, created_at) VALUES (1, 'Seçki', 1);"
        "INSERT INTO collection_items (collection_id, file_id) SELECT 1, id FROM files WHERE "
        "file_name = 'clip000.mp4'");
  }

  bool wait_for(const std::string& expression) {
    for (int i = 0; i < 600; ++i) {
      if (script("return !!(" + expression + ")") == true) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  void settled_screenshot(const std::string& name) {
    script_async(
        "const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => "
        "setTimeout(done, 300)));");
    screenshot(name);
  }

  // The sidebar's buckets as "label count" texts, in their order.
  json buckets() {
    return script(
        "return [...document.querySelectorAll('.kova-listesi .kova')].map(b => "
        "[...b.children].map(c => c.textContent).join(' '))");
  }
  // The count of the bucket at this place: queue, all, maybe, rejected, foldered, delivered.
  static std::string count_at(int index) {
    return "(document.querySelectorAll('.kova-listesi .kova')[" + std::to_string(index) +
           "]?.querySelector('.sayi')?.textContent ?? '')";
  }
};

TEST_F(Culling, RejectsLeaveTheLibraryAndItsCounters) {
  ASSERT_TRUE(wait_for(count_at(1) + " === '3' && " + count_at(3) + " === '2'"))
      << buckets().dump() << log();
  EXPECT_EQ(script("return " + count_at(0)), "1") << buckets().dump();
  settled_screenshot("culling-before-trash");

  const json moved = invoke("rejects_move_to_trash", {{"scopes", json::array({"reject"})}});
  ASSERT_TRUE(moved.contains("ok")) << moved.dump();
  EXPECT_EQ(moved["ok"]["done"], 1);
  EXPECT_EQ(moved["ok"]["korunan"], 1);
  EXPECT_TRUE(fs::exists(home_.path() / "media" / "clip000.mp4"));
  EXPECT_FALSE(fs::exists(home_.path() / "media" / "clip001.mp4"));
  EXPECT_TRUE(fs::exists(home_.path() / "data" / "Trash" / "files" / "clip001.mp4"));

  // The grid drops the moved clip at once; opening the rejected bucket counts
  // afresh and lists the one reject left.
  ASSERT_TRUE(wait_for("document.querySelectorAll('.kart').length === 2")) << log();
  script("document.querySelectorAll('.kova-listesi .kova')[3].click()");
  ASSERT_TRUE(wait_for(count_at(1) + " === '2' && " + count_at(3) + " === '1' && " +
                       "document.querySelectorAll('.kart').length === 1"))
      << buckets().dump() << log();
  EXPECT_EQ(script("return document.querySelector('.kart .kart-ad').textContent"), "clip000.mp4");
  settled_screenshot("culling-after-trash");
}

}  // namespace
