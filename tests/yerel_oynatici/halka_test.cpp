// The ring over a scripted player layer: slot choice, neighbours, the events
// of each opening, the loop at the end, transitions and the actions. The
// scripted players change state only when the test says so.
#include "yerel_oynatici/halka.h"

#include <gtest/gtest.h>

#include <map>

#include "runtime/usage_counts.h"

namespace corvak::yerel_oynatici {
namespace {

// Setting a field here tells the ring nothing. A test changes the state first and then calls the
// matching function in `notify`, which is when the ring reads the layer again.
struct ScriptedLayer : OynaticiKatmani {
  std::string path;
  KatmanBildirimleri notify;
  ItemStatus st = ItemStatus::Unknown;
  std::optional<ItemError> err;
  double pos = 0, dur = 20, volume = -1, speed = 1;
  bool is_playing = false, drawn = false, fill = false;
  std::optional<std::filesystem::path> lut;
  std::vector<std::string> calls;
  // Points at a bool owned by the test, which the destructor clears. It shows that the ring has
  // really destroyed a player, and the bool must outlive the layer.
  bool* alive = nullptr;
  ~ScriptedLayer() override {
    if (alive) *alive = false;
  }
  void play() override {
    is_playing = true;
    calls.push_back("play");
  }
  void pause() override {
    is_playing = false;
    calls.push_back("pause");
  }
  // The position jumps at once, so a test can read the result of a seek on its next line. The call
  // is logged with six decimals, as in "seek 0.000000".
  void seek_exact(double s) override {
    pos = s;
    calls.push_back("seek " + std::to_string(s));
  }
  void set_speed(float s) override { speed = s; }
  void step_frame(int d) override { calls.push_back(d < 0 ? "back" : "step"); }
  void set_volume(float v) override { volume = v; }
  void set_fill(bool f) override { fill = f; }
  std::expected<void, std::string> set_lut(const std::optional<std::filesystem::path>& c) override {
    lut = c;
    return {};
  }
  // Follows `st`, so a new layer, which starts as Unknown, has no item until the test makes it
  // ReadyToPlay.
  bool has_item() const override { return st == ItemStatus::ReadyToPlay; }
  ItemStatus status() const override { return st; }
  std::optional<ItemError> error() const override { return err; }
  double position() const override { return pos; }
  double duration() const override { return dur; }
  bool playing() const override { return is_playing; }
  bool ready_for_display() const override { return drawn; }
  std::optional<std::int64_t> dropped_frames() const override { return 3; }
};

// Hands ownership of each layer to the caller and keeps a raw pointer in the fixture's `created`.
// Those pointers dangle once the ring drops a player, so `created` serves for counting; layer_of
// finds the layers that are still held.
struct ScriptedView : Yuzey {
  Cerceve f;
  bool is_hidden = false;
  std::vector<ScriptedLayer*>* created;
  void set_frame(const Cerceve& v) override { f = v; }
  Cerceve frame() const override { return f; }
  void set_hidden(bool h) override { is_hidden = h; }
  bool hidden() const override { return is_hidden; }
  std::unique_ptr<OynaticiKatmani> create_layer(const std::string& path,
                                                KatmanBildirimleri n) override {
    auto layer = std::make_unique<ScriptedLayer>();
    layer->path = path;
    layer->notify = std::move(n);
    created->push_back(layer.get());
    return layer;
  }
  void redraw() override {}
};

// Posted tasks run inline and time stands still unless a test moves `now`, so the effects of a
// call can be checked on the next line without waiting.
class Ring : public ::testing::Test {
 protected:
  std::vector<std::pair<std::string, nlohmann::json>> events;
  std::vector<ScriptedLayer*> created;
  std::vector<std::string> log;
  Clock::time_point now = Clock::now();
  std::map<std::string, bool> ticking;

  void SetUp() override {
    YerelOrtam o;
    o.emit = [this](std::string_view name, const nlohmann::json& p) {
      events.emplace_back(std::string(name), p);
      return true;
    };
    // Running the task before returning makes posted work synchronous, in contrast to a real main
    // loop.
    o.post_to_main = [](std::function<void()> t) {
      t();
      return true;
    };
    o.superview = [] { return UstGorunum{720, 1.0}; };
    o.create_host_view = [this](const Cerceve& f) {
      auto v = std::make_unique<ScriptedView>();
      v->f = f;
      v->created = &created;
      return v;
    };
    // The tick is dropped and never runs, so a test has to call run_transition_step itself to move
    // a transition on. The returned function has nothing to stop.
    o.every_quarter_second = [](std::function<void()>) { return [] {}; };
    o.now = [this] { return now; };
    o.log_info = [this](const std::string& l) { log.push_back(l); };
    // The process id keeps test processes that run side by side from sharing, and deleting, one
    // another's folder.
    o.native_lut_folder =
        std::filesystem::temp_directory_path() / ("halka-test-" + std::to_string(::getpid()));
    install_environment(std::move(o));
  }
  void TearDown() override {
    // The ring is reached through free functions and not owned by the fixture, so it is closed
    // here; otherwise its slots would carry over into the next test. Closing comes before the
    // folder its cubes live in is removed.
    close_native_player();
    std::filesystem::remove_all(environment()->native_lut_folder);
  }
  // The cast holds because ScriptedView creates every player in this fixture. Gives null when no
  // slot holds the path, and the pointer is good until that slot is replaced or emptied.
  ScriptedLayer* layer_of(const std::string& path) {
    const Halka* ring = current_ring();
    for (const auto& slot : ring->slots)
      if (!slot.empty() && slot.path == path)
        return static_cast<ScriptedLayer*>(slot.oynatici->player.get());
    return nullptr;
  }
  // An empty slot becomes "-", so comparisons check the position of each path as well as its
  // presence.
  std::vector<std::string> slot_paths() {
    std::vector<std::string> out;
    for (const auto& slot : current_ring()->slots) out.push_back(slot.empty() ? "-" : slot.path);
    return out;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& [n, p] : events) out.push_back(n);
    return out;
  }
  // The ASSERT leaves this helper and not the calling test: after a refused open the test is
  // marked as failed but runs on.
  void open(const std::string& path, std::uint64_t acilis, std::optional<std::int32_t> dir = {}) {
    ASSERT_TRUE(open_clip(path, {0, 0, 640, 360}, acilis, dir));
  }
};

// Nothing is replaced while a slot is empty. With three full slots the target depends on the
// selection and not on age: /d takes the place of /b although /a is older.
TEST_F(Ring, AFourthPathReplacesTheSlotTwoAfterTheSelectedOne) {
  open("/a", 1);
  open("/b", 2);
  open("/c", 3);
  EXPECT_EQ(slot_paths(), (std::vector<std::string>{"/a", "/b", "/c"}));
  EXPECT_EQ(current_ring()->selected, 2u);
  open("/d", 4);  // (2 + 2) % 3 = 1
  EXPECT_EQ(slot_paths(), (std::vector<std::string>{"/a", "/d", "/c"}));
  EXPECT_EQ(current_ring()->selected, 1u);
  open("/e", 5);  // (1 + 2) % 3 = 0
  EXPECT_EQ(slot_paths(), (std::vector<std::string>{"/e", "/d", "/c"}));
  // Reopening a held path creates nothing.
  const auto before = created.size();
  // /c still sits in slot 2, so the selection moves there from slot 0 and its player is used
  // again.
  open("/c", 6);
  EXPECT_EQ(created.size(), before);
  EXPECT_EQ(current_ring()->selected, 2u);
}

TEST_F(Ring, SerialsStartAtOneAndOnlyGrow) {
  open("/a", 1);
  const std::uint64_t first = current_ring()->slots[0].oynatici->serial;
  EXPECT_GE(first, 1u);
  open("/b", 2);
  EXPECT_GT(current_ring()->slots[1].oynatici->serial, first);
}

TEST_F(Ring, NeighboursArePreparedQuietlyAndAPreparedOneReportsAtOnce) {
  open("/a", 1);
  // The selected path, the empty one and the second /b take no slot. /b and /c fill the two free
  // slots, and /d finds none left.
  ASSERT_TRUE(prepare_neighbours({"/a", "", "/b", "/b", "/c", "/d"}));
  EXPECT_EQ(slot_paths(), (std::vector<std::string>{"/a", "/b", "/c"}));
  // A neighbour's status sends nothing.
  layer_of("/b")->st = ItemStatus::ReadyToPlay;
  // Both fields are set before the call because status_changed carries no value; the ring has to
  // ask the layer.
  layer_of("/b")->drawn = true;
  layer_of("/b")->notify.status_changed();
  EXPECT_TRUE(events.empty());
  // Selecting it reports at once, with the picture.
  open("/b", 2);
  // The list was empty just before the open, so its first entry was sent from inside open_clip,
  // with no further notification from the player.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].first, "yerel-hazir");
  EXPECT_EQ(events[0].second, (nlohmann::json{{"acilis", 2}, {"goruntu_hazir", true}}));
  EXPECT_EQ(events.back().first, "yerel-an");
  // A neighbour dropped from the list goes; the selected one stays.
  bool c_alive = true;
  // Set through the pointer now, because layer_of("/c") gives null once the slot is emptied.
  layer_of("/c")->alive = &c_alive;
  // /a stays because it is listed and /b because it is selected. Slot 2 is left empty and the
  // others do not move.
  ASSERT_TRUE(prepare_neighbours({"/a"}));
  EXPECT_FALSE(c_alive);
  EXPECT_EQ(slot_paths(), (std::vector<std::string>{"/a", "/b", "-"}));
}

TEST_F(Ring, AFailedItemGivesOneErrorPerOpeningAndIsCounted) {
  // Empties the counters first, since the exact counts below would otherwise include failures from
  // earlier tests.
  take_usage_counts();
  open("/bad", 7);
  ScriptedLayer* bad = layer_of("/bad");
  bad->st = ItemStatus::Failed;
  bad->err = ItemError{-13, "loading failed"};
  bad->notify.status_changed();
  // The same failure announced twice within opening 7 must give one event and one count.
  bad->notify.status_changed();
  EXPECT_EQ(names(), (std::vector<std::string>{"yerel-hata"}));
  EXPECT_EQ(events[0].second, (nlohmann::json{{"acilis", 7}, {"mesaj", "loading failed"}}));
  EXPECT_EQ(usage_count("hata.oynatma_yerel.basarisiz.bilinmiyor_x_x"), 1u);
  // No notification follows this open. The slot keeps its failed player, and open_clip reads that
  // state and reports it under the new number 8.
  open("/bad", 8);  // reopening reports again
  EXPECT_EQ(names(), (std::vector<std::string>{"yerel-hata", "yerel-hata"}));
  EXPECT_EQ(usage_count("hata.oynatma_yerel.basarisiz.bilinmiyor_x_x"), 2u);
}

TEST_F(Ring, TheEndRestartsALoopingClipOnly) {
  open("/a", 1);
  ScriptedLayer* a = layer_of("/a");
  a->st = ItemStatus::ReadyToPlay;
  // Equal to `dur`, so the clip stands at its end. Without looping, reached_end must leave the
  // position at 20.
  a->pos = 20;
  a->notify.reached_end();
  EXPECT_EQ(a->pos, 20);
  run_player_action({OynaticiEylemi::Tur::Dongu, 1});
  a->notify.reached_end();
  EXPECT_EQ(a->pos, 0);
  EXPECT_TRUE(a->is_playing);

  // an end reached where it started (nothing decoded), or again at once after
  // the restart, is not played again
  a->pause();
  // With the log emptied, an empty list afterwards proves that neither a seek nor a play was sent.
  a->calls.clear();
  a->notify.reached_end();
  // `now` has not moved since the restart, so this second end comes at the right position but with
  // no time passed.
  a->pos = 20;
  a->notify.reached_end();
  EXPECT_EQ(a->calls, std::vector<std::string>{});
  EXPECT_FALSE(a->is_playing);
}

// Checking and running are separate steps: read_player_action refuses bad words and values, and
// run_player_action takes just what passed.
TEST_F(Ring, ActionsReachTheSelectedPlayerAsChecked) {
  struct Row {
    std::string tur;
    std::optional<double> deger;
    bool accepted;
  };
  // 1e39 is a valid double but above the largest float, about 3.4e38, and set_speed takes a float.
  // "kare" accepts -1 but not 2, "dongu" refuses 2 as a flag, and "ses" needs a value that is a
  // number.
  for (const Row& r :
       {Row{"oynat", std::nullopt, true}, Row{"hiz", 0, false}, Row{"hiz", -1, false},
        Row{"hiz", 1e39, false}, Row{"hiz", 0.5, true}, Row{"kare", 2, false},
        Row{"kare", -1, true}, Row{"dongu", 2, false}, Row{"ses", std::nullopt, false},
        Row{"ses", NAN, false}, Row{"ara", -0.5, false}, Row{"ara", 3, true}, Row{"dur", 1, false},
        Row{"hdr", 0, true}, Row{"hdr", 1, true}})
    EXPECT_EQ(read_player_action(r.tur, r.deger).has_value(), r.accepted) << r.tur;
  EXPECT_EQ(read_player_action("dur", {}).error(), "yerel_komut: bilinmeyen tür 'dur'");

  // Without a ring nothing happens and nothing fails.
  run_player_action(*read_player_action("oynat", {}));
  open("/a", 1);
  ScriptedLayer* a = layer_of("/a");
  a->st = ItemStatus::ReadyToPlay;
  // An out-of-range volume is clamped and not refused: 1.5 becomes 1 and -2 becomes 0. NaN has no
  // nearest end of the range and was refused in the table above.
  run_player_action(*read_player_action("ses", 1.5));
  EXPECT_EQ(a->volume, 1.0f);
  run_player_action(*read_player_action("ses", -2));
  EXPECT_EQ(a->volume, 0.0f);
  run_player_action(*read_player_action("kare", -1));
  EXPECT_EQ(a->calls.back(), "back");
  run_player_action(*read_player_action("doldur", 1));
  EXPECT_TRUE(a->fill);
  EXPECT_TRUE(fill_flag());
  open("/b", 2);
  EXPECT_TRUE(layer_of("/b")->fill) << "new players take the fill flag";
  // Puts the flag back to 0, as it holds beyond the player it was set on.
  run_player_action(*read_player_action("doldur", 0));
}

// The frame is checked before anything changes: a width of -1 leaves opening 1 current and gives
// /b no slot.
TEST_F(Ring, RefusedOpensLeaveTheOpenClip) {
  open("/a", 1);
  EXPECT_EQ(open_clip("/b", {0, 0, -1, 10}, 2, {}).error(), "yerel oynatıcı: geçersiz çerçeve");
  EXPECT_EQ(take_snapshot().acilis, 1u);
  EXPECT_EQ(slot_paths(), (std::vector<std::string>{"/a", "-", "-"}));
}

TEST_F(Ring, TheIncomingPictureFadesInWhileTheOutgoingOneSlidesOut) {
  open("/a", 1);
  ScriptedLayer* a = layer_of("/a");
  a->st = ItemStatus::ReadyToPlay;
  a->drawn = true;
  // Brings /a on screen first, so that the next opening has a visible picture to send out.
  run_transition_step();
  EXPECT_FALSE(a->gorunum.hidden);
  open("/b", 2, 1);
  ScriptedLayer* b = layer_of("/b");
  EXPECT_EQ(current_ring()->transition.kind, GecisTuru::GelenVeGiden);
  EXPECT_TRUE(a->gorunum.hidden) << "nothing shows until the new picture is ready";
  b->st = ItemStatus::ReadyToPlay;
  b->drawn = true;
  // Time moves between the open and the first step with a picture. The checks on fade_in_from and
  // slide_out_from thus prove that the animation counts from the moment the picture is ready and
  // not from the open.
  now += std::chrono::milliseconds(10);
  run_transition_step();
  EXPECT_FALSE(b->gorunum.hidden);
  EXPECT_EQ(b->gorunum.fade_in_from, now);
  EXPECT_EQ(b->gorunum.z, 1.0);
  EXPECT_FALSE(a->gorunum.hidden);
  EXPECT_EQ(a->gorunum.slide_out_from, now);
  EXPECT_EQ(a->gorunum.slide_direction, 1);
  // Already 0 at the moment the slide starts, while `hidden` is still false; the layer is hidden
  // by a later step.
  EXPECT_EQ(a->gorunum.opacity, 0.0);
  // 160 ms after the start the outgoing layer must be hidden, and the incoming one stays.
  now += std::chrono::milliseconds(160);
  run_transition_step();
  EXPECT_TRUE(a->gorunum.hidden);
  EXPECT_FALSE(b->gorunum.hidden);
  // Moving the visible surface ends a transition without animation.
  open("/a", 3, 2);
  // /a is still ready and drawn, yet the transition waits for a step. That leaves one pending for
  // place_surface to cancel.
  EXPECT_NE(current_ring()->transition.kind, GecisTuru::Yok);
  ASSERT_TRUE(place_surface({5, 5, 100, 100}, true, std::string("Lenvor")));
  EXPECT_EQ(current_ring()->transition.kind, GecisTuru::Yok);
  EXPECT_FALSE(a->gorunum.hidden);
  EXPECT_FALSE(a->gorunum.fade_in_from);
  EXPECT_EQ(log.back(),
            "YEREL-KONUM yuzey=Lenvor x=5 y=5 w=100 h=100 gorunur=true NSView.frame=(5,5,100,100) "
            "ust_yukseklik=720 backingScaleFactor=Some(1.0)");
  // A zero-sized surface is accepted; the picture is then not ready.
  ASSERT_TRUE(place_surface({0, 0, 0, 0}, true, std::string("x")));
  // The player itself is still ready and drawn, so the empty surface alone turns this false.
  EXPECT_FALSE(take_snapshot().goruntu_hazir);
  // The name "x" is replaced in the log, while "Lenvor" above was written as given.
  EXPECT_NE(log.back().find("yuzey=bilinmiyor"), std::string::npos);
  EXPECT_EQ(place_surface({0, 0, 1, NAN}, true, {}).error(), "yerel oynatıcı: geçersiz çerçeve");
}

TEST_F(Ring, ASnapshotReadsTheSelectedPlayer) {
  // With no ring the numbers are 0, but dropped frames are null: unknown is kept apart from none
  // dropped.
  EXPECT_EQ(
      to_json(take_snapshot()).dump(),
      R"({"acilis":0,"an":0.0,"sure":0.0,"oynuyor":false,"hazir":false,"goruntu_hazir":false,"dusen_kare":null})");
  open("/a", 4);
  ScriptedLayer* a = layer_of("/a");
  a->st = ItemStatus::ReadyToPlay;
  // A negative position and a NaN duration both read as 0 in the snapshot. The JSON library would
  // write NaN as null, where the page gets a number for these fields.
  a->pos = -1;
  a->dur = NAN;
  const YerelAnlik s = take_snapshot();
  EXPECT_EQ(s.acilis, 4u);
  EXPECT_EQ(s.an, 0);
  EXPECT_EQ(s.sure, 0);
  EXPECT_TRUE(s.hazir);
  EXPECT_EQ(s.dusen_kare, 3);
}

// A cube of size 2 has 2 * 2 * 2 entries of three floats, hence the 24 values.
TEST_F(Ring, ALutGoesToTheSelectedPlayerOnly) {
  // Without a ring it succeeds and is dropped.
  auto lut = prepare_native_lut({std::vector<float>(24, 0.5f), 2, {0, 0, 0}, {1, 1, 1}});
  ASSERT_TRUE(lut);
  EXPECT_TRUE(apply_native_lut(*lut));
  open("/a", 1);
  ScriptedLayer* a = layer_of("/a");
  // Success does not mean the cube was handed over: with no item the call returns true and the
  // player's `lut` stays unset.
  EXPECT_TRUE(apply_native_lut(*lut));
  EXPECT_FALSE(a->lut) << "no current item yet";
  a->st = ItemStatus::ReadyToPlay;
  ASSERT_TRUE(apply_native_lut(*lut));
  ASSERT_TRUE(a->lut);
  // The player receives a path and not the values, so the file must exist by the time set_lut is
  // called.
  EXPECT_TRUE(std::filesystem::exists(*a->lut));
  EXPECT_EQ(a->lut->parent_path(), environment()->native_lut_folder);
  // An empty optional takes the cube off the player again.
  EXPECT_TRUE(apply_native_lut(std::nullopt));
  EXPECT_FALSE(a->lut);
}

}  // namespace
}  // namespace corvak::yerel_oynatici
