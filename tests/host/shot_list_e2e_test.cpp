// Shot lists in the real window: corvak-driver imported small lavfi clips,
// then the user makes a Vlog list from its template in the shot-list window
// and drops a card on its first slot, which then shows the clip's picture.
#include <chrono>
#include <thread>

#include "app_window.h"
#include "support/driver_session.h"
#include "support/lavfi.h"

namespace {
using namespace corvak::testing::window;

class ShotLists : public App {
 protected:
  void prepare_home() override {
    const fs::path card = home_.path() / "kart";
    ASSERT_EQ(corvak::testing::make_exact_lavfi_clips(card, 2).size(), 2u)
        << "ffmpeg could not make clips";
    // The driver stays up until the covers, made after the import's answer, are there.
    corvak::testing::DriverSession driver(home_.path());
    ASSERT_TRUE(driver.started());
    ASSERT_TRUE(driver.import_folder(1, card).contains("ok")) << driver.log();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    std::size_t covers = 0;
    do {
      covers = 0;
      for (const auto& entry : fs::directory_iterator(data() / "thumbs"))
        if (entry.path().filename().string().ends_with(".kart.jpg")) ++covers;
      if (covers == 2) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(covers, 2u) << driver.log();
    EXPECT_EQ(driver.close(), 0);
  }
};

TEST_F(ShotLists, AVlogListFromItsTemplateTakesADroppedCard) {
  // The page in Turkish, as the template's slot names are checked in it.
  // The mark tells the old page from the reloaded one.
  script("window.__eski = true; localStorage.setItem('corvak.language', 'tr'); location.reload();");
  ASSERT_TRUE(wait_for(
      "!window.__eski && document.querySelectorAll('.kart img.kart-kapak').length === 2 && "
      "[...document.querySelectorAll('.kart img.kart-kapak')].every(i => i.complete && "
      "i.naturalWidth > 0)"))
      << script("return document.body.innerText").dump() << log();
  click_xpath("//nav//button[normalize-space()='Çekim listeleri']");
  ASSERT_TRUE(wait_for("document.querySelector('.cekim-penceresi .cekim-yeni select')"))
      << screenshot("shot-list-not-open") << script("return document.body.innerText").dump();
  script(
      "const s = document.querySelector('.cekim-penceresi .cekim-yeni select'); s.value = 'vlog';"
      "s.dispatchEvent(new Event('change', {bubbles: true}));");
  click_xpath("//aside//button[normalize-space()='Oluştur']");
  ASSERT_TRUE(
      wait_for("[...document.querySelectorAll('li.kutucuk input')].map(i => i.value).join('|') === "
               "'açılış|yol|ana konu|b-roll|kapanış'"))
      << script("return document.querySelector('.cekim-penceresi').innerText").dump() << log();

  // The card is dragged onto the first slot with the page's own drag data.
  script(
      "const card = document.querySelector('.kart'); const slot = "
      "document.querySelector('li.kutucuk');"
      "const data = new DataTransfer();"
      "card.dispatchEvent(new DragEvent('dragstart', {bubbles: true, cancelable: true, "
      "dataTransfer: data}));"
      "slot.dispatchEvent(new DragEvent('dragover', {bubbles: true, cancelable: true, "
      "dataTransfer: data}));"
      "slot.dispatchEvent(new DragEvent('drop', {bubbles: true, cancelable: true, dataTransfer: "
      "data}));"
      "card.dispatchEvent(new DragEvent('dragend', {bubbles: true, dataTransfer: data}));");
  ASSERT_TRUE(wait_for("document.querySelector('li.kutucuk img.kart-kapak')?.naturalWidth > 0"))
      << script("return document.querySelector('.cekim-penceresi').innerText").dump() << log();
  const std::string dropped =
      script("return document.querySelector('.kart .kart-ad').textContent").get<std::string>();
  EXPECT_EQ(script("return document.querySelector('li.kutucuk .kutucuk-klip').textContent"),
            dropped);
  settled_screenshot("shot-list-vlog");

  // The catalogue holds the clip in the list's first slot.
  const json lists = invoke("cekim_listeleri");
  ASSERT_TRUE(lists.contains("ok")) << lists.dump();
  ASSERT_EQ(lists["ok"].size(), 1u) << lists.dump();
  const json& list = lists["ok"][0];
  EXPECT_EQ(list["ad"], "Vlog");
  EXPECT_EQ(list["sablon"], "vlog");
  EXPECT_TRUE(list["kutucuklar"][0]["file_id"].is_number_integer()) << list.dump();
  EXPECT_EQ(list["kutucuklar"][0]["klip"]["ad"], dropped);
  EXPECT_TRUE(list["kutucuklar"][1]["file_id"].is_null());
}

}  // namespace
