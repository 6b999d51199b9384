// The plugins panel in the real window: a home holding one installed plugin
// with two model options; the toolbar button opens the panel over the real
// plugin commands, a switch and a model choice land in the catalogue.
#include <fstream>

#include "app_window.h"
#include "support/lavfi.h"
#include "support/scanned_catalogue.h"

namespace {
using namespace corvak::testing::window;

// Keeps one plugin on disk under the data folder, so the panel has a row whose texts and models
// come from a manifest written here. The test's expected strings repeat that manifest's values, so
// the two must be changed together.
class PluginsPanel : public App {
 protected:
  void prepare_home() override {
    const fs::path folder = data() / "plugins" / "demo";
    fs::create_directories(folder);
    // The stream is a temporary, so it is flushed and closed at the end of the statement and the
    // manifest is complete before the next step. Neither small.bin nor large.bin is created, which
    // the last check of the test relies on.
    std::ofstream(folder / "manifest.json")
        << R"({"id":"demo","name":"Demo tagger","version":"1.2.0",)"
           R"("author":"Ada Lovelace","enables":["tags"],"komut":"run.sh",)"
           R"("models":[{"id":"small","file":"small.bin","label":"Small","size_mb":400,"ram_gb":2},)"
           R"({"id":"large","file":"large.bin","label":"Large","size_mb":1600,"ram_gb":8}]})";
    // Only a shebang line: this test looks at the plugin's row and settings but does not start a
    // run.
    std::ofstream(folder / "run.sh") << "#!/bin/sh\n";
    // A file made by ofstream has no execute bit; this sets the mode to 0700.
    fs::permissions(folder / "run.sh", fs::perms::owner_all);
  }

  // A missing element gives an empty string instead of null, which get<std::string>() would throw
  // on. A failed comparison then shows the text, but an absent element and an empty one look the
  // same.
  std::string text(const std::string& css) {
    return script("const e = document.querySelector(arguments[0]); return e ? e.innerText : ''",
                  {css})
        .get<std::string>();
  }
};

TEST_F(PluginsPanel, TheToolbarButtonOpensThePanelOverTheRealCommands) {
  ASSERT_TRUE(wait_for("document.querySelector('.app')")) << log();
  click_xpath("//header//button[normalize-space()='Plugins']");
  // Eight rows are the seven listed below besides demo, plus demo itself. The scripts after this
  // read the page once without waiting, so the full count has to be there first.
  ASSERT_TRUE(wait_for("document.querySelectorAll('.eklenti-satir').length === 8"))
      << script("return document.body.innerText").dump() << log();
  const json ids =
      script("return [...document.querySelectorAll('.eklenti-satir')].map(e => e.dataset.plugin)");
  // Order matters as well as content: demo comes last, and recall is fourth, the place the
  // catalogue check further down uses.
  EXPECT_EQ(ids, json::parse(R"(["speech","visual","text","recall","link","go","proof","demo"])"));
  const json names =
      script("return [...document.querySelectorAll('.eklenti-ad')].map(e => e.innerText)");
  EXPECT_EQ(
      names,
      json::parse(
          R"(["Speech","Visual analysis","Text recognition","Recall","Editing link","Corvak Go","Delivery proof","Demo tagger"])"));
  EXPECT_EQ(
      script("return document.querySelector('[data-plugin=\"go\"] [role=\"switch\"]').disabled"),
      true);
  EXPECT_EQ(text("[data-plugin='demo'] .eklenti-imza"), "version 1.2.0 · by Ada Lovelace");
  // The manifest offers two models and none is chosen yet, so the row asks for one to be chosen
  // and downloaded.
  EXPECT_EQ(text("[data-plugin='demo'] .eklenti-neden"),
            "Bu eklenti için bir model seçip indirmen gerekiyor.");
  ASSERT_TRUE(
      wait_for("document.querySelectorAll('[data-plugin=\"demo\"] .eklenti-model').length === 2"));
  settled_screenshot("plugins-panel");

  // Recall off through its switch: the stored switch says so.
  click_xpath("//li[@data-plugin='recall']//input[@role='switch']");
  // Reads the live checked property, which follows the click; the HTML attribute would keep its
  // initial value.
  ASSERT_TRUE(
      wait_for("!document.querySelector('[data-plugin=\"recall\"] [role=\"switch\"]').checked"));
  const json catalog = invoke("plugin_catalog");
  // Fatal on purpose: indexing a const json object with a key it lacks is undefined, so "ok" must
  // be known to exist before it is read.
  ASSERT_TRUE(catalog.contains("ok")) << catalog.dump();
  // Index 3 is the fourth plugin. Checking its id first ties the enabled value on the next line to
  // recall, should the order ever change.
  EXPECT_EQ(catalog["ok"][3]["id"], "recall");
  EXPECT_EQ(catalog["ok"][3]["enabled"], false);

  // Choosing an option stores it; the model is still to be downloaded.
  click_xpath("//li[@data-model='large']//button[normalize-space()='Choose']");
  ASSERT_TRUE(
      wait_for("document.querySelector('[data-model=\"large\"]').innerText.includes('Chosen')"));
  const json models = invoke("plugin_models", {{"id", "demo"}});
  ASSERT_TRUE(models.contains("ok")) << models.dump();
  // Models keep the manifest's order, so 1 is large and 0 is small; choosing one must leave the
  // other unselected.
  EXPECT_EQ(models["ok"][1]["selected"], true);
  EXPECT_EQ(models["ok"][0]["selected"], false);
  // The reason has moved on from "choose a model" to "the chosen model's file was not found",
  // because large.bin is not in the plugin folder.
  ASSERT_TRUE(
      wait_for("document.querySelector('[data-plugin=\"demo\"] .eklenti-neden').innerText === "
               "'Seçili model dosyası bulunamadı.'"))
      << text("[data-plugin='demo']");
  settled_screenshot("plugins-panel-chosen");
}

// A run of a real plugin program in its sandbox over the scanned archive:
// its proposals reviewed and applied in the window, then undone from the
// panel's history.
class PluginRunWindow : public App {
 protected:
  void prepare_home() override {
    const fs::path media = home_.path() / "media";
    const auto clips = corvak::testing::make_exact_lavfi_clips(media, 2);
    // A fatal assertion leaves only this function, so on failure the scan and the plugin files
    // below are skipped.
    ASSERT_EQ(clips.size(), 2u) << "ffmpeg could not make clips";
    // The SQL passed last changes nothing: this test needs the scanned clips as they are.
    corvak::testing::scan_into_home_catalogue(home_.path(), media, 2, "SELECT 1");
    const fs::path folder = data() / "plugins" / "tagger";
    fs::create_directories(folder);
    std::ofstream(folder / "manifest.json")
        << R"({"id":"tagger","name":"Beach tagger","version":"1.0.0",)"
           R"("enables":["tags"],"komut":"run","scopes":["archive"]})";
    // Reads one JSON request from stdin and prints one JSON reply. It proposes the tag beach once
    // for each clip it is given, so two clips give two actions and the message "Looked at 2
    // clips."
    std::ofstream(folder / "run") << "#!/usr/bin/python3\n"
                                     "import json, sys\n"
                                     "req = json.load(sys.stdin)\n"
                                     "acts = [{'clip': c['id'], 'tag': 'beach', 'kanit': 'sand and "
                                     "sea'} for c in req['clips']]\n"
                                     "print(json.dumps({'message': 'Looked at %d clips.' % "
                                     "len(req['clips']), 'actions': acts}))\n";
    fs::permissions(folder / "run", fs::perms::owner_all);
  }
};

TEST_F(PluginRunWindow, RunReviewApplyAndUndoInTheWindow) {
  ASSERT_TRUE(wait_for("document.querySelector('.app')")) << log();
  click_xpath("//header//button[normalize-space()='Plugins']");
  ASSERT_TRUE(wait_for("document.querySelector('[data-plugin=\"tagger\"]')")) << log();
  click_xpath("//li[@data-plugin='tagger']//button[normalize-space()='Run']");
  ASSERT_TRUE(wait_for("document.querySelector('.eklenti-calistir')"));
  click_xpath("//div[contains(@class,'eklenti-calistir')]//button[normalize-space()='Start']");
  // One proposal per scanned clip; a different count means the request did not carry both clips.
  ASSERT_TRUE(wait_for("document.querySelectorAll('.eklenti-oneri').length === 2"))
      << script("return document.body.innerText").dump() << log();
  EXPECT_EQ(script("return document.querySelector('.eklenti-mesaj').innerText"),
            "Looked at 2 clips.");
  EXPECT_EQ(
      script("return [...document.querySelectorAll('.eklenti-oneri-deger')].map(e => e.innerText)"),
      json::parse(R"(["beach","beach"])"));
  settled_screenshot("plugin-run-proposals");

  // The count is part of the label, so finding this button also shows that both proposals are
  // chosen without a click on either.
  click_xpath(
      "//div[contains(@class,'eklenti-calistir')]//button[normalize-space()='Apply chosen (2)']");
  ASSERT_TRUE(wait_for("document.querySelector('.eklenti-calistir [role=\"status\"]')"));
  settled_screenshot("plugin-run-applied");
  const json tags = invoke("list_tags");
  ASSERT_TRUE(tags.contains("ok")) << tags.dump();
  // Searches the whole reply as text, so the check does not depend on how a tag entry is laid out.
  EXPECT_NE(tags["ok"].dump().find("beach"), std::string::npos) << tags.dump();
  click_xpath("//div[contains(@class,'eklenti-calistir')]//button[normalize-space()='Done']");

  ASSERT_TRUE(wait_for("document.querySelector('.eklenti-gecmis-satir')")) << log();
  click_xpath("//li[contains(@class,'eklenti-gecmis-satir')]//button[normalize-space()='Undo']");
  ASSERT_TRUE(wait_for("document.querySelector('.eklenti-gecmis-geri')"))
      << script("return document.querySelector('.eklenti-gecmis').innerText").dump();
  const json history = invoke("plugin_history");
  ASSERT_TRUE(history.contains("ok")) << history.dump();
  // Undoing marks the run's own entry and adds no second one; the size is fatal because entry 0 is
  // read next.
  ASSERT_EQ(history["ok"].size(), 1u);
  // An integer here means the undo was recorded; null would fail.
  EXPECT_TRUE(history["ok"][0]["undone_at"].is_number_integer());
  settled_screenshot("plugin-run-undone");
}

}  // namespace
