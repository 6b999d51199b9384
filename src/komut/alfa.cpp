// The page's side of the opt-in usage measurement (consent, preview, the
// page's own counters, wrong chips and results), the performance ledger's
// report and reset, and the measurement screen's benchmark.

#include <chrono>
#include <filesystem>

#include "app/command_args.h"
#include "app/outcome_counts.h"
#include "db/settings.h"
#include "komut/command_groups.h"
#include "makine/stage_counters.h"
#include "olcum/builtin_benchmark.h"
#include "olcum/page_counters.h"
#include "olcum/usage_sender.h"
#include "olcum/usage_store.h"
#include "runtime/files.h"
#include "runtime/random_hex.h"
#include "runtime/try.h"
#include "runtime/usage_counts.h"
#include "search/search_measurement.h"
#include "sense/decision_score.h"

namespace corvak::app {

// A page pair: [key text, non-negative integer].
template <>
struct ArgDecoder<olcum::PageCounterPair> {
  // Lets read_arg decode a whole vector of pairs for cmd_alpha_on_yuz_sayaclari. ["a", 3] becomes
  // the pair a and 3, while ["a"] and ["a", 3, 4] fail on their size and ["a", -3] on its second
  // element. One bad pair is reported as an error, not skipped.
  static std::expected<olcum::PageCounterPair, std::string> decode(const nlohmann::json& v) {
    if (!v.is_array() || v.size() != 2)
      return std::unexpected(invalid_type_text(v, "a tuple of size 2"));
    auto key = ArgDecoder<std::string>::decode(v[0]);
    if (!key) return std::unexpected(key.error());
    auto value = ArgDecoder<std::uint64_t>::decode(v[1]);
    if (!value) return std::unexpected(value.error());
    return olcum::PageCounterPair{std::move(*key), *value};
  }
};

}  // namespace corvak::app

namespace corvak::komut {

namespace {

// A clock set before 1970 gives 0, so the stamps written from here are never negative.
std::int64_t unix_now() {
  return std::max<std::int64_t>(app::measurement_readings().unix_seconds(), 0);
}

// A setting that isn't there becomes JSON null. For `onay` this keeps three cases apart: null when
// no choice is stored, true for "1" and false for any other value.
nlohmann::ordered_json measurement_status(db::Connection& db) {
  const auto consent = db::read_setting(db, "alpha.measurement");
  const auto identity = db::read_setting(db, "alpha.measurement_id");
  const auto sent_at =
      olcum::parse_signed_setting(db::read_setting(db, "alpha.measurement_sent_at"));
  nlohmann::ordered_json status{{"uygun", true}};
  status["onay"] = consent ? nlohmann::ordered_json(*consent == "1") : nlohmann::ordered_json();
  status["kimlik"] = identity ? nlohmann::ordered_json(*identity) : nlohmann::ordered_json();
  status["son_gonderim"] = sent_at ? nlohmann::ordered_json(*sent_at) : nlohmann::ordered_json();
  // An absent consent compares unequal to "1", so it needs no check of its own. With consent but
  // no readable stamp the next send is null as well.
  status["sonraki_gonderim"] = consent == "1" && sent_at
                                   ? nlohmann::ordered_json(*sent_at + olcum::kSendInterval)
                                   : nlohmann::ordered_json();
  return status;
}

app::CommandResult sql_failure(const db::SqliteError& error) {
  return std::unexpected(error.message);
}

// Writes the consent, then fills in only what is absent. Switching on again therefore keeps an
// identity and stamps that are still stored, and doesn't begin a new series.
app::CommandResult switch_on(db::Connection& db) {
  if (auto w = db::write_setting(db, "alpha.measurement", "1"); !w) return sql_failure(w.error());
  if (!db::read_setting(db, "alpha.measurement_id")) {
    auto identity = random_hex_128();
    if (!identity) return std::unexpected(identity.error());
    if (auto w = db::write_setting(db, "alpha.measurement_id", *identity); !w)
      return sql_failure(w.error());
  }
  // On the first switch-on the last send is stamped with the present time although nothing was
  // sent. The next send shown by measurement_status then lies one full interval ahead instead of
  // being due at once.
  const std::string now = std::to_string(unix_now());
  for (const char* key : {"alpha.measurement_sent_at", "alpha.ilk_acilis"}) {
    if (db::read_setting(db, key)) continue;
    if (auto w = db::write_setting(db, key, now); !w) return sql_failure(w.error());
  }
  return measurement_status(db);
}

// Writes the refusal first and then drops what was collected: stored counters, events queued in
// memory, pending milestones and stored events. The identity and the stamps aren't touched here.
app::CommandResult switch_off(db::Connection& db) {
  if (auto w = db::write_setting(db, "alpha.measurement", "0"); !w) return sql_failure(w.error());
  if (auto d = olcum::clear_stored_counters(db); !d) return sql_failure(d.error());
  // The day's keys stay: an event already seen today is not queued again.
  app::with_pending_outcome_events([](app::PendingOutcomeEvents& queue) { queue.clear(); });
  (void)take_usage_milestones();
  if (auto d = olcum::clear_stored_events(db); !d) return sql_failure(d.error());
  return measurement_status(db);
}

app::CommandResult cmd_alpha_measurement_status(const app::CommandCall& call) {
  return app::with_catalogue(
      call, [](db::Connection& db) -> app::CommandResult { return measurement_status(db); });
}

app::CommandResult cmd_alpha_measurement_set(const app::CommandCall& call) {
  CORVAK_ARG(acik, app::read_arg<bool>(call, "acik"));
  return app::with_catalogue(
      call, [acik](db::Connection& db) { return acik ? switch_on(db) : switch_off(db); });
}

app::CommandResult cmd_alpha_measurement_preview(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    const bool consent = db::read_setting(db, "alpha.measurement") == "1";
    // Must come before the summary is built, which reads from the catalogue: counts still held in
    // memory would otherwise be absent from the preview.
    CORVAK_TRY(olcum::persist_usage_measurements(db, consent, app::measurement_day(unix_now())));
    auto summary = olcum::build_measurement_summary(db, olcum::measurement_hardware_text());
    if (!summary) return std::unexpected(summary.error());
    // dump(2) makes one indented text, so the page receives a JSON string to show as it stands,
    // not an object.
    return nlohmann::ordered_json(olcum::summary_json(*summary).dump(2));
  });
}

app::CommandResult cmd_alpha_on_yuz_sayaclari(const app::CommandCall& call) {
  CORVAK_ARG(sayaclar, app::read_arg<std::vector<olcum::PageCounterPair>>(call, "sayaclar"));
  olcum::count_page_pairs(sayaclar);
  return nullptr;
}

// Limits what may become part of a counter name. The bare prefix "sense_" has 6 characters and
// just passes; "sense_A" fails on the capital letter.
bool chip_key(std::string_view chip) {
  return chip.size() >= 6 && chip.size() <= 64 && chip.starts_with("sense_") &&
         std::ranges::all_of(chip, [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
         });
}

app::CommandResult cmd_alpha_cip_yanlis(const app::CommandCall& call) {
  CORVAK_ARG(klip, app::read_arg<std::int64_t>(call, "klip"));
  CORVAK_ARG(cip, app::read_arg<std::string>(call, "cip"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // A key of the wrong form is ignored, not reported: the page gets the same null as after a
    // counted one, and no free text ends up in a counter name.
    if (!chip_key(cip)) return nullptr;
    // Read before the counter lock is taken, since it needs only the catalogue.
    const std::string decile = sense::sense_decision_score(db, klip, cip);
    // Catalogue lock first, then the counter lock.
    std::lock_guard lock(usage_mutex());
    // The clip no longer counts as undecided in the last chip listing. The counter below rises
    // even when there is no listing or the clip wasn't in it.
    if (auto& listing = search::usage_records_locked().last_chip_listing)
      listing->undecided.erase(klip);
    add_usage_count_locked("cip." + cip + ".yanlis." + decile, 1);
    return nullptr;
  });
}

app::CommandResult cmd_alpha_arama_yanlis(const app::CommandCall& call) {
  CORVAK_ARG(klip, app::read_arg<std::int64_t>(call, "klip"));
  std::lock_guard lock(usage_mutex());
  auto& search = search::usage_records_locked().last_search;
  // The erase is also the test: it gives 0 for a clip that isn't undecided in the last search, so
  // a second report of the same clip adds nothing.
  if (!search || !search->undecided.erase(klip)) return nullptr;
  const auto label = search->labels.find(klip);
  // A clip without a label is counted under arama.yanlis.na, so the report isn't lost.
  add_usage_count_locked(
      "arama.yanlis." + (label == search->labels.end() ? std::string("na") : label->second), 1);
  return nullptr;
}

app::CommandResult cmd_perf_report(const app::CommandCall&) { return makine::perf_report(); }

app::CommandResult cmd_reset_perf(const app::CommandCall&) {
  makine::reset_perf();
  return nullptr;
}

app::CommandResult cmd_olcum_kosumu(const app::CommandCall& call) {
  CORVAK_ARG(tur, app::read_optional_arg<std::uint64_t>(call, "tur"));
  std::error_code ec;
  const auto size = std::filesystem::file_size(app_support_dir() / "corvak.db", ec);
  // On an error file_size returns the largest value of its type, so `ec` decides: an unreadable
  // size goes in as 0 and the benchmark still runs.
  const std::uint64_t bytes = ec ? 0 : size;
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    return nlohmann::ordered_json(
        olcum::run_builtin_benchmark(db, bytes, olcum::benchmark_runs(tur)));
  });
}

constexpr auto kAlfa = std::to_array<BuiltCommand>({
    {"alpha_measurement_status", &cmd_alpha_measurement_status},
    {"alpha_measurement_set", &cmd_alpha_measurement_set},
    {"alpha_measurement_preview", &cmd_alpha_measurement_preview},
    {"alpha_on_yuz_sayaclari", &cmd_alpha_on_yuz_sayaclari},
    {"alpha_cip_yanlis", &cmd_alpha_cip_yanlis},
    {"alpha_arama_yanlis", &cmd_alpha_arama_yanlis},
    {"perf_report", &cmd_perf_report},
    {"reset_perf", &cmd_reset_perf},
    {"olcum_kosumu", &cmd_olcum_kosumu},
});

}  // namespace

// Hands out the static table without copying it.
std::span<const BuiltCommand> alfa_commands() { return kAlfa; }

}  // namespace corvak::komut
