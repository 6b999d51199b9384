/*
 * Plays clips through a ring of three native player slots, one of them selected and the others
 * free to hold preloaded neighbours. Opening a clip picks or fills a slot, selects it and
 * describes a transition; run_transition_step then decides which layers are visible. Layer
 * callbacks and a quarter-second timer come back with a player's serial number, and the selected
 * player's state goes out as JSON events through the installed environment. That environment and
 * the ring are thread-local, so install_environment has to run first, on the thread that makes the
 * other calls.
 */
#include "yerel_oynatici/halka.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "app/outcome_counts.h"
#include "runtime/usage_counts.h"

namespace corvak::yerel_oynatici {
namespace {

// A call from another thread finds neither environment nor ring: open_clip and prepare_neighbours
// then answer kNotMainThread.
thread_local std::optional<YerelOrtam> t_env;
thread_local std::optional<Halka> t_ring;
// Kept outside the ring so the setting outlives close_native_player and reaches players created
// later.
thread_local bool t_fill = false;
// Counting starts at 1 because a transition stores 0 as the serial of a missing outgoing player.
std::atomic<std::uint64_t> g_next_serial{1};

// Null when the selected slot holds no player; callers test for that.
Oynatici* selected_player(Halka& ring) { return ring.slots[ring.selected].oynatici.get(); }

// A decoded picture is not enough: the host view must also be shown and have a non-zero area.
bool picture_ready(const Halka& ring, const OynaticiKatmani& player) {
  const Cerceve f = ring.host_view->frame();
  return !ring.host_view->hidden() && f.w > 0 && f.h > 0 && player.ready_for_display();
}

// Turns an unknown, infinite or negative time into 0 before it reaches an event or snapshot.
double finite_positive_or_zero(double v) { return std::isfinite(v) && v > 0 ? v : 0; }

void emit_or_report(std::string_view name, const nlohmann::json& payload, std::string_view what) {
  const bool sent = t_env && t_env->emit && t_env->emit(name, payload);
  if (!sent) report_to_stderr(std::string(what) + " olayı gönderilemedi: dinleyen yok");
}

void time_report(std::uint64_t serial);
void end_of_item(std::uint64_t serial);

// The callbacks capture the serial, not the record, because a slot may be emptied or refilled
// before they fire. The handlers compare that serial with the selected player's and drop the call
// when it differs. A new player starts paused, with the current fill setting.
std::unique_ptr<Oynatici> create_player(Halka& ring, const std::string& path) {
  auto record = std::make_unique<Oynatici>();
  record->serial = g_next_serial.fetch_add(1);
  const std::uint64_t serial = record->serial;
  record->player = ring.host_view->create_layer(
      path, {[serial] { check_player_status(serial); }, [serial] { end_of_item(serial); }});
  record->player->gorunum = KatmanGorunumu{};
  record->player->set_fill(t_fill);
  record->player->pause();
  if (t_env && t_env->every_quarter_second)
    record->stop_time_reports = t_env->every_quarter_second([serial] { time_report(serial); });
  return record;
}

// The timer stops first, so no further time report is asked for while the player is paused, hidden
// and released.
void teardown_player(std::unique_ptr<Oynatici>& record) {
  if (!record) return;
  if (record->stop_time_reports) record->stop_time_reports();
  if (record->player) {
    record->player->pause();
    record->player->gorunum.hidden = true;
  }
  record.reset();
}

void empty_slot(Yuva& slot) {
  teardown_player(slot.oynatici);
  slot.path.clear();
}

// Cancels the transition and puts back each held layer's default look. Both callers reach
// run_transition_step afterwards, which works out visibility again.
void reset_layers(Halka& ring) {
  ring.transition.kind = GecisTuru::Yok;
  for (auto& slot : ring.slots)
    if (!slot.empty()) slot.oynatici->player->gorunum = KatmanGorunumu{};
}

// Each player has its own timer, and a neighbour's tick still moves the transition forward; an
// event goes out just for the selected player's tick.
void time_report(std::uint64_t serial) {
  run_transition_step();
  if (!t_ring) return;
  Oynatici* sel = selected_player(*t_ring);
  if (!sel || sel->serial != serial) return;
  nlohmann::json payload;
  payload["acilis"] = sel->acilis;
  payload["an"] = finite_positive_or_zero(sel->player->position());
  payload["oynuyor"] = sel->player->playing();
  payload["goruntu_hazir"] = picture_ready(*t_ring, *sel->player);
  const bool sent = t_env && t_env->emit && t_env->emit("yerel-an", payload);
  if (!sent) report_to_stderr("zaman olayı gönderilemedi: dinleyen yok");
}

void end_of_item(std::uint64_t serial) {
  if (!t_ring) return;
  Oynatici* sel = selected_player(*t_ring);
  if (!sel || sel->serial != serial || !sel->loop) return;
  // An end reached at the start, or again right after the loop started the
  // clip, means nothing could be played (its pictures do not decode):
  // restarting would only reach the end again, at once and for ever.
  const auto now = Clock::now();
  // Written as a negated comparison so that a NaN position also ends here.
  if (!(sel->player->position() > 0)) return;
  // A default looped_at means the clip has not looped yet. After a restart at 10.0 s, an end at
  // 10.3 s is ignored and one at 10.6 s restarts the clip.
  if (sel->looped_at != Clock::time_point{} &&
      now - sel->looped_at < std::chrono::milliseconds(500))
    return;
  sel->looped_at = now;
  sel->player->seek_exact(0);
  sel->player->play();
}

// Gives the shortest digits that read back as the same double, so 2.0 becomes "2"; place_surface
// adds the ".0" itself where it wants one.
std::string shortest(double v) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
  return ec == std::errc() ? std::string(buffer, end) : std::to_string(v);
}

}  // namespace

void install_environment(YerelOrtam ortam) { t_env = std::move(ortam); }
// Null until install_environment has run on this thread.
YerelOrtam* environment() { return t_env ? &*t_env : nullptr; }

void report_to_stderr(std::string_view text) {
  // The whole line is built first and written in one call, so its parts cannot be split by other
  // output to stderr.
  const std::string line = "[yerel oynatıcı] " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// Maps elapsed seconds to eased progress from 0 to 1. The ends are returned exactly, without the
// search.
double gecis_ilerlemesi(double elapsed) {
  double x = std::clamp(elapsed / kGecisSaniye, 0.0, 1.0);
  if (x <= 0 || x >= 1) return x;
  // Bezier with P1 = (0, 0) and P2 = (0.58, 1): solve x(t) by bisection, answer y(t).
  auto bx = [](double t) { return 3 * (1 - t) * t * t * 0.58 + t * t * t; };
  // At t = 0.5, x is 0.3425 and y is 0.5, so about a third of the time already gives half of the
  // progress.
  auto by = [](double t) { return 3 * (1 - t) * t * t + t * t * t; };
  double lo = 0, hi = 1;
  // x(t) rises throughout 0 to 1, so halving works; forty halvings leave an interval of about
  // 1e-12.
  for (int i = 0; i < 40; ++i) {
    const double mid = (lo + hi) / 2;
    (bx(mid) < x ? lo : hi) = mid;
  }
  return by((lo + hi) / 2);
}

nlohmann::ordered_json to_json(const YerelAnlik& a) {
  nlohmann::ordered_json j;
  j["acilis"] = a.acilis;
  j["an"] = a.an;
  j["sure"] = a.sure;
  j["oynuyor"] = a.oynuyor;
  j["hazir"] = a.hazir;
  j["goruntu_hazir"] = a.goruntu_hazir;
  // An unknown dropped-frame count is written as null, which keeps it apart from a real 0.
  j["dusen_kare"] = a.dusen_kare ? nlohmann::ordered_json(*a.dusen_kare) : nlohmann::ordered_json();
  return j;
}

// Checks a command's name and value before anything touches a player, so run_player_action can use
// the value without testing it again. Play and pause ignore the value; an unknown name is refused
// with its text.
std::expected<OynaticiEylemi, std::string> read_player_action(const std::string& tur,
                                                              std::optional<double> deger) {
  using T = OynaticiEylemi::Tur;
  const bool finite = deger && std::isfinite(*deger);
  // A missing or non-finite value becomes 0, which some commands accept, so each branch that needs
  // a value tests finite as well.
  const double v = finite ? *deger : 0;
  auto refuse = [](const char* text) { return std::unexpected(std::string(text)); };
  if (tur == "oynat") return OynaticiEylemi{T::Oynat};
  if (tur == "duraklat") return OynaticiEylemi{T::Duraklat};
  if (tur == "ara") {
    if (!finite || v < 0) return refuse("yerel_komut: ara için geçerli bir saniye değeri gerekli");
    return OynaticiEylemi{T::Ara, v};
  }
  if (tur == "hiz") {
    // Tested after narrowing because the player receives a float: 1e-60 is positive as a double
    // but 0 as a float, and is refused.
    const float f = static_cast<float>(v);
    if (!finite || !std::isfinite(f) || !(f > 0))
      return refuse("yerel_komut: hiz için sıfırdan büyük bir değer gerekli");
    return OynaticiEylemi{T::Hiz, v};
  }
  if (tur == "kare") {
    if (!finite || (v != -1 && v != 1)) return refuse("yerel_komut: kare için -1 veya 1 gerekli");
    return OynaticiEylemi{T::Kare, v};
  }
  if (tur == "ses") {
    if (!finite) return refuse("yerel_komut: ses için 0–1 arası bir değer gerekli");
    // Out-of-range volume is clamped, not refused: 1.7 becomes 1.
    return OynaticiEylemi{T::Ses, std::clamp(v, 0.0, 1.0)};
  }
  const struct {
    const char* name;
    T tur;
    const char* refusal;
  } switches[] = {{"doldur", T::Doldur, "yerel_komut: doldur için 0 veya 1 gerekli"},
                  {"hdr", T::Hdr, "yerel_komut: hdr için 0 veya 1 gerekli"},
                  {"dongu", T::Dongu, "yerel_komut: dongu için 0 veya 1 gerekli"}};
  for (const auto& s : switches) {
    if (tur != s.name) continue;
    if (!finite || (v != 0 && v != 1)) return refuse(s.refusal);
    return OynaticiEylemi{s.tur, v};
  }
  return std::unexpected("yerel_komut: bilinmeyen tür '" + tur + "'");
}

// Zero width or height is allowed, as are negative positions; NaN and infinity are not.
bool valid_frame(const Cerceve& f) {
  return std::isfinite(f.x) && std::isfinite(f.y) && std::isfinite(f.w) && std::isfinite(f.h) &&
         f.w >= 0 && f.h >= 0;
}

// Selects the clip's player, creating it if no slot holds the path, and leaves it paused until a
// play action. The page frame is checked on each call but places the host view just when the ring
// is first created; later moves go through place_surface.
std::expected<void, std::string> open_clip(const std::string& path, const Cerceve& page_frame,
                                           std::uint64_t acilis,
                                           std::optional<std::int32_t> direction) {
  if (!t_env) return std::unexpected(std::string(kNotMainThread));
  if (!valid_frame(page_frame)) return std::unexpected(std::string(kBadFrame));
  if (!t_env->superview || !t_env->superview()) return std::unexpected(std::string(kNoSuperview));
  if (!t_ring) {
    auto view = t_env->create_host_view ? t_env->create_host_view(page_frame) : nullptr;
    if (!view) return std::unexpected(std::string(kNoSuperview));
    t_ring.emplace();
    t_ring->host_view = std::move(view);
  }
  Halka& ring = *t_ring;
  // Has to be read before reset_layers, which overwrites the hidden flag tested here.
  std::optional<std::uint64_t> outgoing;
  if (Oynatici* sel = selected_player(ring); sel && !ring.host_view->hidden() &&
                                             !sel->player->gorunum.hidden &&
                                             sel->player->ready_for_display())
    outgoing = sel->serial;
  reset_layers(ring);
  for (auto& slot : ring.slots)
    if (!slot.empty()) slot.oynatici->player->pause();

  std::optional<std::size_t> chosen;
  // A slot already holding this path is reused, so a prepared neighbour need not be loaded again.
  for (std::size_t i = 0; i < 3 && !chosen; ++i)
    if (!ring.slots[i].empty() && ring.slots[i].path == path) chosen = i;
  if (!chosen) {
    for (std::size_t i = 0; i < 3 && !chosen; ++i)
      if (ring.slots[i].empty()) chosen = i;
    // With all slots full, the one before the selected slot gives way: selected 0 evicts 2,
    // selected 1 evicts 0. The current player is not evicted, so it can still serve as the
    // outgoing one.
    if (!chosen) chosen = (ring.selected + 2) % 3;
    Yuva& slot = ring.slots[*chosen];
    empty_slot(slot);
    slot.path = path;
    slot.oynatici = create_player(ring, path);
  }
  ring.selected = *chosen;
  Oynatici& sel = *ring.slots[ring.selected].oynatici;
  sel.acilis = acilis;
  // Clearing both flags lets a reused player report ready or failed again under the new opening
  // number.
  sel.ready_reported = false;
  sel.error_reported = false;

  Gecis g;
  g.outgoing_serial = outgoing.value_or(0);
  g.incoming_serial = sel.serial;
  g.direction = direction.value_or(0);
  // No direction, or reopening the clip already on show, means no transition. Otherwise outgoing 4
  // and incoming 5 move together, and with nothing on show the incoming one appears alone.
  if (!direction || (outgoing && *outgoing == sel.serial))
    g.kind = GecisTuru::Yok;
  else
    g.kind = outgoing ? GecisTuru::GelenVeGiden : GecisTuru::YalnizGelen;
  ring.transition = g;
  ring.host_view->redraw();
  // A prepared player may have become ready while it was a neighbour, when its callback was
  // ignored, so its status is asked for here.
  check_player_status(sel.serial);
  return {};
}

std::expected<void, std::string> prepare_neighbours(const std::vector<std::string>& paths) {
  if (!t_env) return std::unexpected(std::string(kNotMainThread));
  if (!t_ring || t_ring->slots[t_ring->selected].empty()) return {};
  Halka& ring = *t_ring;
  // This reference stays valid because the eviction and filling below leave the selected slot
  // alone.
  const std::string& current = ring.slots[ring.selected].path;
  std::vector<std::string> wanted;
  // Takes the first two distinct paths other than the current one: with a playing, the list a, b,
  // b, c, d gives b and c.
  for (const auto& p : paths) {
    if (wanted.size() == 2) break;
    if (p.empty() || p == current || std::find(wanted.begin(), wanted.end(), p) != wanted.end())
      continue;
    wanted.push_back(p);
  }
  // Unwanted neighbours go before new ones are made; with one slot selected and at most two paths
  // wanted, each missing path then finds a free slot.
  for (std::size_t i = 0; i < 3; ++i) {
    if (i == ring.selected || ring.slots[i].empty()) continue;
    if (std::find(wanted.begin(), wanted.end(), ring.slots[i].path) == wanted.end())
      empty_slot(ring.slots[i]);
  }
  for (const auto& p : wanted) {
    bool held = false;
    for (const auto& slot : ring.slots) held = held || (!slot.empty() && slot.path == p);
    if (held) continue;
    for (auto& slot : ring.slots) {
      if (!slot.empty()) continue;
      slot.path = p;
      slot.oynatici = create_player(ring, p);
      break;
    }
  }
  check_player_status(ring.slots[ring.selected].oynatici->serial);
  return {};
}

void close_native_player() {
  if (!t_ring) return;
  // The ring is moved out and t_ring cleared before teardown, so a callback arriving meanwhile
  // finds no ring and returns. Players are released before the host view that created them.
  Halka ring = std::move(*t_ring);
  t_ring.reset();
  for (auto& slot : ring.slots) empty_slot(slot);
  if (ring.host_view) ring.host_view->set_hidden(true);
  ring.host_view.reset();
}

YerelAnlik take_snapshot() {
  YerelAnlik a;
  if (!t_ring) return a;
  Oynatici* sel = selected_player(*t_ring);
  if (!sel) return a;
  const OynaticiKatmani& p = *sel->player;
  a.acilis = sel->acilis;
  a.an = finite_positive_or_zero(p.position());
  a.sure = finite_positive_or_zero(p.duration());
  a.oynuyor = p.playing();
  a.hazir = p.status() == ItemStatus::ReadyToPlay;
  a.goruntu_hazir = picture_ready(*t_ring, p);
  // A missing or negative count leaves the field unset.
  if (auto dropped = p.dropped_frames(); dropped && *dropped >= 0) a.dusen_kare = *dropped;
  return a;
}

// Reports ready and failed at most once per opening, whichever caller gets here first. Serials
// other than the selected player's are ignored.
void check_player_status(std::uint64_t serial) {
  if (!t_ring) return;
  Oynatici* sel = selected_player(*t_ring);
  if (!sel || sel->serial != serial) return;
  bool send_ready = false;
  std::optional<std::string> failure;
  const ItemStatus status = sel->player->status();
  if (status == ItemStatus::ReadyToPlay && !sel->ready_reported) {
    sel->ready_reported = true;
    send_ready = true;
  }
  if (status == ItemStatus::Failed && !sel->error_reported) {
    sel->error_reported = true;
    const auto error = sel->player->error();
    // The code is clamped to six digits, so -1234567 is recorded as "av.-999999"; the full message
    // still goes into the event.
    const std::string code =
        error ? "av." + std::to_string(std::clamp(error->code, -999999, 999999)) : "bilinmiyor";
    add_usage_count(app::outcome_measure_key(app::OutcomeStage::OynatmaYerel, false, std::nullopt),
                    1);
    app::record_outcome_event(app::OutcomeStage::OynatmaYerel, false, code, std::nullopt, {});
    failure = error ? error->message : std::string("oynatıcı öğesi başarısız");
  }
  // Events are built from this copy and the snapshot, not from the player, and go out in the order
  // ready, failure, picture.
  const std::uint64_t acilis = sel->acilis;
  run_transition_step();
  const YerelAnlik snapshot = take_snapshot();
  if (send_ready)
    emit_or_report("yerel-hazir", {{"acilis", acilis}, {"goruntu_hazir", snapshot.goruntu_hazir}},
                   "hazır");
  if (failure) emit_or_report("yerel-hata", {{"acilis", acilis}, {"mesaj", *failure}}, "hata");
  // Sends the position at once when a picture is there, instead of waiting for the next
  // quarter-second tick.
  if (snapshot.acilis == acilis && snapshot.goruntu_hazir)
    emit_or_report("yerel-an",
                   {{"acilis", acilis},
                    {"an", snapshot.an},
                    {"oynuyor", snapshot.oynuyor},
                    {"goruntu_hazir", true}},
                   "görüntü");
}

// Without a ring this still checks the frame and writes the log line, then succeeds.
std::expected<void, std::string> place_surface(const Cerceve& page_frame, bool visible,
                                               const std::optional<std::string>& surface) {
  if (!valid_frame(page_frame)) return std::unexpected(std::string(kBadFrame));
  const auto parent = t_env && t_env->superview ? t_env->superview() : std::nullopt;
  if (!parent) return std::unexpected(std::string(kNoSuperview));
  // GTK places children from the top left: the page's rectangle is the view's.
  const Cerceve view = page_frame;
  // The environment exists here, since the parent was obtained from it.
  if (surface && t_env->log_info) {
    const std::string label = *surface == "Space" || *surface == "Lenvor" ? *surface : "bilinmiyor";
    std::string scale = "None";
    if (parent->scale) {
      std::string n = shortest(*parent->scale);
      // A scale of 2 is logged as Some(2.0), while 1.5 stays as it is.
      if (n.find_first_of(".e") == std::string::npos) n += ".0";
      scale = "Some(" + n + ")";
    }
    t_env->log_info("YEREL-KONUM yuzey=" + label + " x=" + shortest(page_frame.x) +
                    " y=" + shortest(page_frame.y) + " w=" + shortest(page_frame.w) +
                    " h=" + shortest(page_frame.h) + " gorunur=" + (visible ? "true" : "false") +
                    " NSView.frame=(" + shortest(view.x) + "," + shortest(view.y) + "," +
                    shortest(view.w) + "," + shortest(view.h) +
                    ") ust_yukseklik=" + shortest(parent->top) + " backingScaleFactor=" + scale);
  }
  if (t_ring) {
    Halka& ring = *t_ring;
    // Moving or hiding the view cuts a running transition; repeating the same visible frame lets
    // it go on.
    if ((visible && ring.host_view->frame() != view) || !visible) reset_layers(ring);
    ring.host_view->set_frame(view);
    ring.host_view->set_hidden(!visible);
    ring.host_view->redraw();
  }
  run_transition_step();
  return {};
}

// Can be called at any moment and as often as needed: it recomputes each layer's visibility from
// the transition and the clock, but sets the animation's start values once.
void run_transition_step() {
  if (!t_ring || !t_env) return;
  const Clock::time_point now = t_env->now ? t_env->now() : Clock::now();
  Halka& ring = *t_ring;
  Gecis& g = ring.transition;
  Oynatici* sel = selected_player(ring);
  bool starts_now = false;
  if (!sel) {
    g.kind = GecisTuru::Yok;
  } else if (g.kind != GecisTuru::Yok) {
    if (sel->serial == g.incoming_serial) {
      // The clock starts when the incoming picture can be shown, so loading time does not eat into
      // the animation.
      if (picture_ready(ring, *sel->player) && !g.start) {
        g.start = now;
        starts_now = true;
      }
    } else {
      // Another player has been selected since this transition was described, so it no longer
      // applies.
      g.kind = GecisTuru::Yok;
    }
  }
  const bool active = g.kind != GecisTuru::Yok;
  for (std::size_t i = 0; i < 3; ++i) {
    Yuva& slot = ring.slots[i];
    if (slot.empty()) continue;
    OynaticiKatmani& layer = *slot.oynatici->player;
    // The outgoing layer shows from the start until kGecisSaniye has passed; after that the next
    // step hides it. Neighbours stay hidden even when they are ready.
    const bool outgoing = active && g.kind == GecisTuru::GelenVeGiden &&
                          slot.oynatici->serial == g.outgoing_serial && g.start &&
                          std::chrono::duration<double>(now - *g.start).count() < kGecisSaniye;
    const bool visible = outgoing || (i == ring.selected && layer.ready_for_display());
    layer.gorunum.hidden = !visible;
    // Limited to the starting step, because setting these again on later steps would restart the
    // fade.
    if (i == ring.selected && starts_now) {
      layer.gorunum.opacity = 1.0;
      layer.gorunum.z = 1.0;
      layer.gorunum.fade_in_from = now;
    }
    if (outgoing && starts_now) {
      layer.gorunum.opacity = 0.0;
      layer.gorunum.slide_out_from = now;
      layer.gorunum.slide_direction = g.direction;
    }
  }
  ring.host_view->redraw();
}

void run_player_action(const OynaticiEylemi& action) {
  if (!t_ring) return;
  Oynatici* sel = selected_player(*t_ring);
  if (!sel) return;
  OynaticiKatmani& p = *sel->player;
  using T = OynaticiEylemi::Tur;
  switch (action.tur) {
    case T::Oynat:
      p.play();
      break;
    case T::Duraklat:
      p.pause();
      break;
    case T::Ara:
      p.seek_exact(action.deger);
      break;
    case T::Hiz:
      p.set_speed(static_cast<float>(action.deger));
      break;
    case T::Kare:
      // The value was checked to be exactly -1 or 1, and its sign picks the direction.
      if (p.has_item()) p.step_frame(action.deger < 0 ? -1 : 1);
      break;
    case T::Ses:
      p.set_volume(static_cast<float>(action.deger));
      break;
    case T::Doldur:
      // Applies to all held players, and through t_fill to those created later.
      t_fill = action.deger == 1;
      for (auto& slot : t_ring->slots)
        if (!slot.empty()) slot.oynatici->player->set_fill(t_fill);
      break;
    case T::Hdr:
      // No extended range on this desktop: both requests succeed as they are.
      break;
    case T::Dongu:
      // Looping belongs to the player, not the ring, so another clip's player keeps its own
      // setting.
      sel->loop = action.deger == 1;
      break;
  }
}

// No ring, player or item counts as success with nothing done. An absent LUT clears the current
// one; if writing the file fails, the player's LUT is left as it was.
std::expected<void, std::string> apply_native_lut(const std::optional<HazirLut>& lut) {
  if (!t_ring) return {};
  Oynatici* sel = selected_player(*t_ring);
  if (!sel || !sel->player->has_item()) return {};
  if (!lut) return sel->player->set_lut(std::nullopt);
  auto written = write_native_lut(*lut, t_env ? t_env->native_lut_folder : std::filesystem::path());
  if (!written) return std::unexpected("yerel LUT: " + written.error());
  return sel->player->set_lut(*written);
}

// The pointer must not be kept across close_native_player, which destroys the ring it points to.
const Halka* current_ring() { return t_ring ? &*t_ring : nullptr; }
bool fill_flag() { return t_fill; }

}  // namespace corvak::yerel_oynatici
