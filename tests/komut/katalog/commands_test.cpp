// The organisation commands through the dispatcher: a catalogue lock left
// poisoned by an earlier failure is answered with its text and touches nothing.
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/app_state.h"
#include "db/migration.h"
#include "lib/lib_test_support.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

// A migrated in-memory catalogue handed to the application.
std::shared_ptr<app::AppState> managed_state(app::App& app) {
  // A failure to open or migrate gives a null pointer, which callers must assert on before use.
  auto db = db::Connection::open_in_memory();
  if (!db || !db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted)) return nullptr;
  // Only the sending end goes into the state. The receiving end is dropped when this function
  // returns, so nothing here consumes incoming media.
  auto [tx, rx] = app::IncomingMediaChannel::make();
  auto state =
      std::make_shared<app::AppState>(std::move(tx), "/nonexistent/thumbs", std::move(*db));
  // The application and the test share one state object, which is how a test that poisons the
  // catalogue reaches the commands, and how it can read the flags they leave.
  app.manage(state);
  return state;
}

// Each command is sent through the dispatcher with the lock already poisoned. A command that
// skipped the lock, or turned its failure into an empty list or a default, would answer with
// success or with another text and fail here.
TEST(KatalogCommands, APoisonedCatalogueLockIsAnsweredByEveryCommand) {
  auto app = std::make_shared<app::App>();
  auto state = managed_state(*app);
  ASSERT_TRUE(state);
  state->catalogue.poison();
  // The arguments have the names and types the commands expect, so a refusal cannot be blamed on
  // parsing. Commands without arguments get an explicit empty object, because empty braces would
  // become a JSON null. A new command that takes the catalogue lock belongs in this list.
  const std::vector<std::pair<const char*, nlohmann::json>> calls{
      {"set_state", {{"ids", {1}}, {"value", "keep"}}},
      {"set_rating", {{"ids", {1}}, {"value", 3}}},
      {"set_note", {{"ids", {1}}, {"note", "x"}}},
      {"set_title", {{"ids", {1}}, {"title", "x"}}},
      {"add_tag", {{"ids", {1}}, {"name", "x"}}},
      {"remove_tag", {{"ids", {1}}, {"name", "x"}}},
      {"create_collection", {{"name", "x"}}},
      {"klasor_yuva_takas", {{"a", 1}, {"b", 2}}},
      {"delete_collection", {{"id", 1}}},
      {"rename_collection", {{"id", 1}, {"name", "x"}}},
      {"set_in_collection", {{"collection", 1}, {"ids", {1}}, {"member", true}}},
      {"cekim_listeleri", nlohmann::json::object()},
      {"cekim_listesi_olustur", {{"ad", "x"}, {"kutucuklar", {"a"}}}},
      {"cekim_listesi_adlandir", {{"id", 1}, {"ad", "x"}}},
      {"cekim_listesi_sil", {{"id", 1}}},
      {"kutucuk_ekle", {{"liste", 1}, {"ad", "x"}}},
      {"kutucuk_adlandir", {{"id", 1}, {"ad", "x"}}},
      {"kutucuk_sil", {{"id", 1}}},
      {"kutucuk_tasi", {{"id", 1}, {"sira", 1}}},
      {"kutucuga_koy", {{"kutucuk", 1}, {"id", 1}}},
      {"kutucuklara_koy", {{"kutucuk", 1}, {"ids", {1}}}},
      {"kutucuktan_cikar", {{"kutucuk", 1}}},
      {"kutuphaneden_cikar", {{"ids", {1}}}},
      {"undo_peek", nlohmann::json::object()},
      {"undo_last", nlohmann::json::object()},
      {"undo_history", {{"limit", 11}, {"offset", 0}}},
      {"undo_to", {{"grup", 1}}},
      {"undo_grup", {{"grup", 1}}},
      {"undo_grup_canli", {{"grup", 1}}},
      {"date_groups", nlohmann::json::object()},
      {"short_clip_count", nlohmann::json::object()},
      {"last_file_id", nlohmann::json::object()},
      {"row_by_id", {{"id", 1}}},
      {"duplicate_group", {{"id", 1}}},
      {"cleanup_preview", nlohmann::json::object()},
      {"cleanup_candidate_ids", {{"scopes", {"reject"}}}},
      {"rejects_trash_state", nlohmann::json::object()},
      {"repeat_groups", nlohmann::json::object()},
      {"auto_filters", nlohmann::json::object()},
      {"list_collections", nlohmann::json::object()},
      {"list_tags", nlohmann::json::object()},
      {"library_stats", nlohmann::json::object()},
      {"kunye_ayrintisi", {{"id", 1}}},
      {"rejects_move_to_trash", nlohmann::json::object()},
  };
  // One application serves all calls. The lock stays poisoned from one to the next, so the order
  // of the list does not matter.
  for (const auto& [name, args] : calls) {
    auto answer = testing::call_command(app, name, args);
    // Asserted first because error() may be read only from a failed answer. The name tells which
    // command broke.
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside") << name;
  }
}

// An empty catalogue must give complete answers with zeros, not errors or missing members.
TEST(KatalogCommands, AnEmptyLibraryAnswersInItsKeyOrder) {
  auto app = std::make_shared<app::App>();
  auto state = managed_state(*app);
  ASSERT_TRUE(state);
  auto stats = testing::call_command(app, "library_stats");
  ASSERT_TRUE(stats) << stats.error();
  // The dumped text is compared, so the order of the keys counts too. A plain nlohmann::json
  // object would sort them by name and put "acilamayan" first.
  EXPECT_EQ(stats->dump(),
            R"({"count":0,"total_size":0,"total_duration_ms":0,"thumbs":0,"acilamayan":0,)"
            R"("klasorlenen":0,"teslim":0,"kararsiz":0,"reddedilen":0,"sirada":0,"noted":0})");
  // Clip 1 does not exist in this catalogue. The command still succeeds, and the unknown id
  // appears in none of the counters, not even "failed".
  auto moved = testing::call_command(app, "rejects_move_to_trash",
                                     {{"scopes", {"reject"}}, {"ids", {1}}, {"haricKok", "/o"}});
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->dump(),
            R"({"done":0,"bytes":0,"failed":0,"changed":0,"paylasilan":0,"takili_degil":0,)"
            R"("kartta":0,"korunan":0,"teslimde":0})");
  // The flag must be down once the command has answered, also when there was nothing to move.
  EXPECT_FALSE(state->mutation_running);
  // The id is a string here. It is refused, not converted to the number 1.
  auto refused = testing::call_command(app, "kunye_ayrintisi", {{"id", "1"}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("id"), std::string::npos) << refused.error();
}

}  // namespace
}  // namespace corvak::lib
