// Read-only views: each holds the catalogue lock only for its queries and
// writes the answer after releasing it. Revealing a file never touches the
// catalogue and never waits for the file manager.
#include "komut/katalog/view_commands.h"

#include <array>
#include <filesystem>

#include "app/app_state.h"
#include "app/command_args.h"
#include "app/volume_silent.h"
#include "db/catalogue_open.h"
#include "katalog/views.h"
#include "platform/desktop.h"
#include "platform/path_queries.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/error_text.h"
#include "search/clip_listing.h"
#include "search/clip_rows.h"
#include "tekrar/repeats.h"

namespace corvak::komut::katalog {
namespace {

// The callback given to with_catalogue can only answer a CommandResult, so a typed result is
// carried out through a captured local instead. A database error is reduced to its message, and
// callers see one std::expected whether the lock or the query failed.
template <typename T>
std::expected<T, std::string> locked(const app::CommandCall& call,
                                     const std::function<db::SqlResult<T>(db::Connection&)>& work) {
  // Stays empty until the work has succeeded. The dereference at the end relies on this: success
  // is reported by the callback only after this has been filled.
  std::optional<T> value;
  auto done = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto got = work(db);
    if (!got) return std::unexpected(got.error().message);
    value = std::move(*got);
    // A placeholder that only signals success; the caller of this helper never sees it.
    return nullptr;
  });
  if (!done) return std::unexpected(std::move(done).error());
  return std::move(*value);
}

app::CommandResult cmd_date_groups(const app::CommandCall& call) {
  auto groups = locked<std::vector<corvak::katalog::GroupRow>>(call, corvak::katalog::date_groups);
  if (!groups) return std::unexpected(std::move(groups).error());
  return nlohmann::ordered_json(*groups);
}

app::CommandResult cmd_short_clip_count(const app::CommandCall& call) {
  CORVAK_ARG(after, app::read_optional_arg<std::int64_t>(call, "after_id"));
  auto count = locked<std::int64_t>(call, [&](db::Connection& db) {
    // Without an after_id the count starts from 0.
    return corvak::katalog::short_clip_count(db, after.value_or(0));
  });
  if (!count) return std::unexpected(std::move(count).error());
  return *count;
}

app::CommandResult cmd_last_file_id(const app::CommandCall& call) {
  auto id = locked<std::int64_t>(call, corvak::katalog::last_file_id);
  if (!id) return std::unexpected(std::move(id).error());
  return *id;
}

app::CommandResult cmd_row_by_id(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  auto rows = locked<std::vector<search::VideoRow>>(call, [&](db::Connection& db) {
    // The list query is reused with a single id, so the answer holds one row or none.
    const std::array<std::int64_t, 1> ids{id};
    return search::clip_listing().list_clips_by_ids(db, ids);
  });
  if (!rows) return std::unexpected(std::move(rows).error());
  // An unknown id is not an error here: the page gets null and has to tell it apart from a row.
  if (rows->empty()) return nullptr;
  return search::serialize_clip_row(rows->back());
}

app::CommandResult cmd_duplicate_group(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  auto ids = locked<std::vector<std::int64_t>>(
      call, [&](db::Connection& db) { return corvak::katalog::duplicate_group(db, id); });
  if (!ids) return std::unexpected(std::move(ids).error());
  return nlohmann::ordered_json(*ids);
}

app::CommandResult cmd_reveal_in_folder(const app::CommandCall& call) {
  CORVAK_ARG(text, app::read_arg<std::string>(call, "path"));
  // Made absolute so that no page text can reach the opener as an option.
  std::error_code ec;
  const std::filesystem::path path = std::filesystem::absolute(text, ec);
  // Whether absolute() reports an error for an empty path depends on the standard library, so
  // empty text is tested separately and gets the same "not found" answer.
  if (ec || text.empty())
    return std::unexpected(error_key_message("error.backend.dosya_bulunamadi"));
  // The file lies on a card or share that may not answer.
  if (auto left = app::volume_left_waiting({path}))
    return std::unexpected(volume_not_answering_error(*left));
  // The path is captured by value, so the check keeps its own copy and does not lean on this
  // function's local variable.
  const auto looked =
      call_on_volume(path, [path] { return file_error_key(path, "error.backend.file_missing"); });
  // This test must come before the value is read. The value is itself optional: it holds an error
  // key when the file check found a problem and is empty when the file can be shown.
  if (!looked.answered()) return std::unexpected(volume_not_answering_error(looked.volume));
  if (const auto& key = *looked.value) return std::unexpected(error_key_message(*key));
  if (auto failed = reveal_in_file_manager(path)) return std::unexpected(std::move(*failed));
  return nullptr;
}

app::CommandResult cmd_repeat_groups(const app::CommandCall& call) {
  // The repeat search gets two ways to the database: short sections under this call's catalogue
  // lock, and a function that opens further connections of its own. The section refers to the
  // call, so the sources must not be kept beyond this command.
  tekrar::RepeatSources sources{
      .with_locked = catalogue_section(call),
      .open_extra = [] { return db::open_catalogue_connection(); },
  };
  auto groups = tekrar::repeat_groups(sources);
  if (!groups) return std::unexpected(std::move(groups).error());
  // Starting from an explicit array makes "no repeats" answer [] and not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  // Each group becomes an object, because both inner lists are pairs that begin with a string: the
  // seed goes under "en_net" and the members under "uyeler".
  for (const auto& g : *groups) out.push_back({{"en_net", g.seed}, {"uyeler", g.members}});
  return out;
}

constexpr auto kViews = std::to_array<BuiltCommand>({
    {"date_groups", &cmd_date_groups},
    {"short_clip_count", &cmd_short_clip_count},
    {"last_file_id", &cmd_last_file_id},
    {"row_by_id", &cmd_row_by_id},
    {"duplicate_group", &cmd_duplicate_group},
    {"reveal_in_folder", &cmd_reveal_in_folder},
    {"repeat_groups", &cmd_repeat_groups},
});

}  // namespace

std::span<const BuiltCommand> katalog_view_commands() { return kViews; }

CatalogueSection catalogue_section(const app::CommandCall& call) {
  // The call is captured by reference, so the returned function must not outlive it. Every
  // invocation enters with_catalogue afresh, which lets a command do slow work between two
  // sections.
  return [&call](const CatalogueWork& work) -> std::expected<void, std::string> {
    auto done = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
      auto ran = work(db);
      if (!ran) return std::unexpected(std::move(ran).error());
      return nullptr;
    });
    if (!done) return std::unexpected(std::move(done).error());
    return {};
  };
}

}  // namespace corvak::komut::katalog
