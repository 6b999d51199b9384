// The commands that judge and keep searches: `search_exclude` (one exclusion
// chip), the saved searches, the ground-truth marks, `search_exam` and
// `search_scores` (the visual channel's view of the whole library).
#include <algorithm>
#include <array>
#include <chrono>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/on_blocking.h"
#include "dil_kaydi/unicode.h"
#include "komut/command_groups.h"
#include "runtime/clock.h"
#include "runtime/error_text.h"
#include "runtime/try.h"
#include "search/gorsel_dagilim.h"
#include "search/haric.h"
#include "search/karne.h"
#include "search/kayitli.h"
#include "search/run_search.h"
#include "sinav/gercek.h"
#include "sinav/istek_kaydi.h"

namespace corvak::komut::arama {
namespace {

using ojson = nlohmann::ordered_json;

// Arguments and state are settled before the search is handed to `on_blocking`, so a malformed
// call is answered without starting the search.
app::CommandResult cmd_search_exclude(const app::CommandCall& call) {
  CORVAK_ARG(terim, app::read_arg<std::string>(call, "terim"));
  CORVAK_ARG(suzgecler, app::read_arg<std::vector<std::string>>(call, "suzgecler"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  using Run = std::expected<search::ExclusionAnswer, std::string>;
  // The closure copies the state pointer and moves the two arguments in, so it refers to nothing
  // in this frame.
  auto run = app::on_blocking<Run>(
      call,
      [app_state = *state, terim = std::move(terim), suzgecler = std::move(suzgecler)] {
        return search::run_search_exclude(*app_state, terim, suzgecler);
      },
      "komut/arama/haric");
  if (!run) return std::unexpected(run.error());
  // Two layers can fail: `run` is the hand-over to `on_blocking`, `*run` is the search itself.
  // Both are tested before `**run` is read, because dereferencing an expected that holds an error
  // is undefined.
  if (!*run) return std::unexpected(run->error());
  return search::exclusion_json(**run);
}

app::CommandResult cmd_list_saved_searches(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto list = search::list_saved_searches(db);
    if (!list) return std::unexpected(list.error());
    // Starting from an array instead of a default value makes an empty list answer `[]` and not
    // null.
    ojson answer = ojson::array();
    for (const search::SavedSearch& s : *list)
      answer.push_back(ojson{{"id", s.id}, {"name", s.name}, {"query", s.query}});
    return answer;
  });
}

app::CommandResult cmd_save_search(const app::CommandCall& call) {
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  CORVAK_ARG(query, app::read_arg<std::string>(call, "query"));
  // The captured references stay valid because `with_catalogue` returns the result the closure
  // produces, so the closure has finished before `name` and `query` go out of scope.
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto id = search::save_search(db, name, query, wall_seconds());
    if (!id) return std::unexpected(id.error());
    return ojson(*id);
  });
}

app::CommandResult cmd_delete_saved_search(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [id](db::Connection& db) -> app::CommandResult {
    CORVAK_TRY(search::delete_saved_search(db, id));
    // A default-constructed value is JSON null: the call succeeded and has nothing to report.
    return ojson();
  });
}

// Shared by the marking and the reading command, so both answer in the same shape: the ids held
// for the query. Errors arrive here as structs, and their message text is what the caller gets.
app::CommandResult truth_ids(db::Connection& db, std::string_view query) {
  auto ids = sinav::truth_clip_ids(db, query);
  if (!ids) return std::unexpected(ids.error().message);
  return ojson(*ids);
}

// Sets or withdraws the mark of one clip for a query, then answers with the query's ids as they
// stand afterwards. The optional `istek` is parsed before the catalogue is opened, so a malformed
// one fails as an argument error and changes nothing.
app::CommandResult cmd_mark_search_truth(const app::CommandCall& call) {
  CORVAK_ARG(query, app::read_arg<std::string>(call, "query"));
  CORVAK_ARG(clip_id, app::read_arg<std::int64_t>(call, "clip_id"));
  CORVAK_ARG(dogru, app::read_arg<bool>(call, "dogru"));
  CORVAK_ARG(raw_istek, app::read_optional_arg<nlohmann::json>(call, "istek"));
  auto istek = sinav::read_request_argument(raw_istek ? &*raw_istek : nullptr);
  if (!istek) return std::unexpected(app::invalid_args_text("istek", call.name, istek.error()));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    // `sorgu` is a view into `query`, which must outlive it. Trimming comes before the test, so a
    // query of nothing but white space is refused, and "  deniz " is marked as "deniz".
    const std::string_view sorgu = dil_kaydi::unicode::trim_white(query);
    if (sorgu.empty()) return std::unexpected(error_key_message("error.backend.saved_query_empty"));
    std::optional<std::string> record;
    // A record is written when the clip is marked as right and the call carried a request;
    // otherwise `record` stays empty. `*istek` is the optional inside the parse result and
    // `**istek` the request itself.
    if (dogru && *istek)
      record = sinav::write_request_record(**istek, search::search_environment(db, (*istek)->dil));
    if (auto done = sinav::mark_truth(db, sorgu, clip_id, dogru, record, wall_seconds()); !done)
      return std::unexpected(done.error().message);
    // Read back through the same connection after the write, so the answer already contains the
    // change.
    return truth_ids(db, sorgu);
  });
}

app::CommandResult cmd_search_truth(const app::CommandCall& call) {
  CORVAK_ARG(query, app::read_arg<std::string>(call, "query"));
  return app::with_catalogue(call, [&](db::Connection& db) { return truth_ids(db, query); });
}

app::CommandResult cmd_search_truth_list(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto list = sinav::read_truth_list(db);
    if (!list) return std::unexpected(list.error().message);
    ojson answer = ojson::array();
    for (const sinav::TruthEntry& entry : *list)
      answer.push_back(ojson{{"sorgu", entry.sorgu}, {"klipler", entry.klipler}});
    return answer;
  });
}

app::CommandResult cmd_search_exam(const app::CommandCall& call) {
  using Run = std::expected<sinav::SinavKarnesi, std::string>;
  // The run opens its own connection: no application lock is taken.
  auto run = app::on_blocking<Run>(
      call, [] { return search::run_search_exam(); }, "komut/arama/karne");
  if (!run) return std::unexpected(run.error());
  if (!*run) return std::unexpected(run->error());
  return sinav::exam_json(**run);
}

// Unlike its neighbours this one passes the whole state on, and the search layer's answer or error
// is returned unchanged.
app::CommandResult cmd_search_scores(const app::CommandCall& call) {
  CORVAK_ARG(query, app::read_arg<std::string>(call, "query"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(state.error());
  return search::search_scores(**state, query);
}

// The strings are the names callers use, so renaming one changes the interface even if its
// function stays the same.
constexpr auto kDegerlendirme = std::to_array<BuiltCommand>({
    {"search_exclude", &cmd_search_exclude},
    {"list_saved_searches", &cmd_list_saved_searches},
    {"save_search", &cmd_save_search},
    {"delete_saved_search", &cmd_delete_saved_search},
    {"mark_search_truth", &cmd_mark_search_truth},
    {"search_truth", &cmd_search_truth},
    {"search_truth_list", &cmd_search_truth_list},
    {"search_exam", &cmd_search_exam},
    {"search_scores", &cmd_search_scores},
});

}  // namespace

// The span points into a constant with static storage, so it stays valid for the whole run of the
// program.
std::span<const BuiltCommand> arama_degerlendirme_commands() { return kDegerlendirme; }

}  // namespace corvak::komut::arama
