/*
 * Follows a command from its name to its answer, on the built-in table and on a small one declared
 * here whose handlers sleep, throw or hand their answer over. Calls go through call_command when
 * one result is enough, and through dispatch_command with a Responder when the order or number of
 * answers matters. app_with_state gives a test its own catalogue, so a lock poisoned in one test
 * does not reach another. The run counter g_runs is shared by the process and is reset before it
 * is used.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "app/command_args.h"
#include "db/migration.h"
#include "komut/command_groups.h"
#include "lib_test_support.h"
#include "runtime/error_text.h"

namespace corvak::lib {
using namespace corvak::app;
namespace {

using testing::call_command;

// Puts a migrated in-memory catalogue under the app's managed state, which catalogue commands
// require; a bare App makes them fail with the state text checked further down. The channel's
// receiver ends with this function.
std::shared_ptr<app::App> app_with_state() {
  auto app = std::make_shared<app::App>();
  auto db = db::Connection::open_in_memory();
  EXPECT_TRUE(db.has_value());
  EXPECT_TRUE(db::migrate_catalogue(*db, db::PreMigrationBackup::NotWanted).has_value());
  auto [tx, rx] = app::IncomingMediaChannel::make();
  app->manage(
      std::make_shared<app::AppState>(std::move(tx), "/nonexistent/thumbs", std::move(*db)));
  return app;
}

// The numbers are written out by hand, so adding, removing or moving a command means changing the
// totals and its owner's entry together.
TEST(CommandTable, HoldsEveryNameOnceSortedWithItsWayOfRunning) {
  const auto table = app::command_table();
  ASSERT_EQ(table.size(), 300u);
  // Sorting alone lets equal names stand side by side. As they can only be neighbours in a sorted
  // table, the adjacent search that follows finds any duplicate.
  EXPECT_TRUE(std::ranges::is_sorted(table, {}, &app::Command::name));
  EXPECT_EQ(std::ranges::adjacent_find(table, {}, &app::Command::name), table.end());
  // 170 and 130 add up to the 300 entries, so no command has a third way of running.
  EXPECT_EQ(std::ranges::count(table, app::Run::Sync, &app::Command::run), 170);
  EXPECT_EQ(std::ranges::count(table, app::Run::Async, &app::Command::run), 130);

  // {owner: {commands, synchronous}}
  const std::map<int, std::pair<int, int>> expected = {
      {1, {21, 16}},  {2, {22, 12}}, {3, {1, 0}},   {4, {7, 5}},    {5, {10, 7}},
      {6, {9, 5}},    {7, {13, 4}},  {8, {5, 3}},   {9, {55, 36}},  {12, {15, 10}},
      {13, {15, 13}}, {16, {9, 5}},  {17, {22, 1}}, {18, {10, 6}},  {19, {13, 11}},
      {21, {14, 0}},  {23, {1, 1}},  {24, {7, 0}},  {25, {25, 21}}, {26, {26, 14}}};
  // Tallied from the table in the same shape as the expected map; a new entry starts at {0, 0}.
  // Owner 1, for example, must end at {21, 16}: 21 commands, of which 16 are synchronous and 5
  // asynchronous.
  std::map<int, std::pair<int, int>> seen;
  for (const auto& c : table) {
    // The two constants must enclose the length of every name, so a new command longer or shorter
    // than the rest means moving one of them.
    EXPECT_GE(c.name.size(), app::kShortestCommandName) << c.name;
    EXPECT_LE(c.name.size(), app::kLongestCommandName) << c.name;
    seen[c.owner].first++;
    if (c.run == app::Run::Sync) seen[c.owner].second++;
  }
  // Comparing whole maps also catches an owner number that is missing from the list or unexpected
  // in it.
  EXPECT_EQ(seen, expected);
}

// A command without an implementation has to answer with its own name inside the error, which
// shows that the lookup did not land on a neighbour.
TEST(CommandTable, EveryNameReachesItsOwnHandler) {
  auto app = app_with_state();
  for (const auto& c : app::command_table()) {
    if (app::is_built(c)) continue;  // built ones are tested with their owners
    // Called with no arguments at all: the not-built answer comes without any complaint about
    // missing keys.
    auto answer = call_command(app, std::string(c.name));
    ASSERT_FALSE(answer.has_value()) << c.name;
    EXPECT_EQ(answer.error(),
              error_key_message("error.backend.not_built", {{"komut", std::string(c.name)}}));
  }
}

// Every name a group wires must be a table name (a typo would leave the real
// command unbuilt) and belong to one group only; the runtime's own six stay built.
TEST(CommandTable, GroupsWireOnlyTableNamesAndEachOnce) {
  // Maps a command to the first group that wired it. It keeps views, so the names have to outlive
  // the loops that fill it.
  std::map<std::string_view, std::string_view> owner_group;
  for (const auto& group : komut::command_groups()) {
    for (const auto& built : group.commands()) {
      // A null here means that the wired name is not in the table. It has to be an ASSERT because
      // the entry is dereferenced next.
      const app::Command* entry = app::find_command(built.name);
      ASSERT_NE(entry, nullptr) << group.name << ": " << built.name;
      // The table must carry the very handler the group supplied, not merely some handler for that
      // name.
      EXPECT_EQ(entry->handler, built.handler) << built.name;
      EXPECT_TRUE(app::is_built(*entry)) << built.name;
      // emplace leaves an existing entry alone and returns it, so on a clash the message can name
      // both the earlier group and this one.
      auto [it, fresh] = owner_group.emplace(built.name, group.name);
      EXPECT_TRUE(fresh) << built.name << " in " << it->second << " and " << group.name;
    }
  }
  // A name that no group wired is inserted here with an empty group, which fails the comparison
  // and also makes the map larger for the count below.
  for (std::string_view name : {"aktarima_ragmen_kapat", "forget_heard_speech_languages",
                                "on_yuz_cokmesi", "on_yuz_olcumu", "read_log", "reveal_log"}) {
    EXPECT_EQ(owner_group[name], "runtime") << name;
  }
  std::size_t built = std::ranges::count_if(app::command_table(),
                                            [](const app::Command& c) { return app::is_built(c); });
  // The wired names are distinct and all built, as checked above, so equal counts mean that no
  // command is built outside the groups.
  EXPECT_EQ(built, owner_group.size());
}

// The commands this build answers for real, by name: wiring one more (or
// losing one) is a deliberate change of this list.
TEST(CommandTable, TheBuiltCommandsAreExactlyThese) {
  // The list has to follow the table's order, which compares bytes: kopya_toplu_ozet stands before
  // kopyalari_ele because the underscore sorts below the letter l. A correct name in the wrong
  // place fails too.
  const std::vector<std::string_view> expected = {
      "acik_kaynak_lisansi",
      "acik_kaynak_lisanslari",
      "add_clip_range",
      "add_tag",
      "agir_kopyalari_hazirla",
      "aktarim_kaynak_kontrol",
      "aktarima_ragmen_kapat",
      "aktarma_birak",
      "all_export_ids",
      "alpha_arama_yanlis",
      "alpha_cip_yanlis",
      "alpha_measurement_preview",
      "alpha_measurement_set",
      "alpha_measurement_status",
      "alpha_on_yuz_sayaclari",
      "analysis_status",
      "archived_job",
      "assign_source_camera",
      "atlas_bicim_sinamasi",
      "atlas_bicim_sonucu",
      "auto_filters",
      "backup_catalog",
      "backup_name",
      "backup_state",
      "browse_path",
      "cache_clear",
      "cache_summary",
      "cancel_klipte_ara",
      "cancel_proxy",
      "capabilities",
      "capability_report",
      "catalog_map",
      "catalog_recovery_backup",
      "cekim_listeleri",
      "cekim_listesi_adlandir",
      "cekim_listesi_olustur",
      "cekim_listesi_sil",
      "check_crash_report",
      "check_for_updates",
      "check_for_updates_now",
      "cleanup_candidate_ids",
      "cleanup_preview",
      "clear_library",
      "clip_ranges",
      "closing_summary",
      "corrupt_catalog",
      "cozulemeyenleri_yeniden_dene",
      "create_collection",
      "date_groups",
      "defolar",
      "delete_clip_range",
      "delete_collection",
      "delete_crash_report",
      "delete_profile",
      "delete_saved_search",
      "dosya_hali",
      "dosyalari_panoya_kopyala",
      "duplicate_group",
      "eject_volume",
      "ensure_filmstrip",
      "ensure_proxy",
      "eposta_taslagi_ac",
      "eski_transkript_sayisi",
      "eski_transkriptleri_yenile",
      "export_apply",
      "export_preflight",
      "export_preview",
      "export_scope_counts",
      "fabrika_ayarlarina_don",
      "feedback_url",
      "folder_cameras",
      "forget_camera",
      "forget_heard_speech_languages",
      "forget_source",
      "get_setting",
      "get_tema",
      "heard_speech_languages",
      "hedef_tiki",
      "hizli_kopya",
      "hizli_kopya_durdur",
      "hizli_kopya_durumu",
      "hizli_kopya_olc",
      "hover_kare",
      "hover_kare_birak",
      "iceaktar_kapak",
      "import_batch",
      "import_durdur",
      "incoming_media_acknowledge",
      "incoming_media_add",
      "incoming_media_candidates",
      "incoming_media_probe",
      "incoming_media_remove",
      "incoming_media_sources",
      "inspect_backup",
      "inspect_plugin_zip",
      "install_plugin_zip",
      "iphone_durumu",
      "iphone_kapsam_sec",
      "iphone_kapsamlari",
      "iphone_karekod",
      "iphone_paketten_vazgec",
      "iphone_pencere_ac",
      "iphone_pencere_kapat",
      "iphone_unut",
      "job_clear_all",
      "job_create",
      "job_delete",
      "job_history",
      "job_restore",
      "kamera_saati_yaz",
      "kamera_saatleri",
      "kare_kaydet",
      "kare_onerisi",
      "kare_zamanlari",
      "klasor_yuva_takas",
      "klavye_teshisi",
      "klip_konusmasi",
      "klipte_ara",
      "konusma_disa_kaydet",
      "konusma_duzelt",
      "kopya_dogrulama_iptal",
      "kopya_kare_hizi",
      "kopya_nushalari",
      "kopya_toplu_ozet",
      "kopyalari_ele",
      "kopyalari_toplu_ele",
      "kullanici_etkilesimi",
      "kunye_ayrintisi",
      "kutucuga_koy",
      "kutucuk_adlandir",
      "kutucuk_ekle",
      "kutucuk_sil",
      "kutucuk_tasi",
      "kutucuklara_koy",
      "kutucuktan_cikar",
      "kutuphane_klasorunu_goster",
      "kutuphaneden_cikar",
      "last_crash",
      "last_file_id",
      "leftover_emptied",
      "leftover_scan",
      "leftover_trash",
      "library_stats",
      "link_ayar_oku",
      "link_ayar_yaz",
      "link_hazirla",
      "link_kamera_isaretleri",
      "link_kayip",
      "link_parca",
      "link_telefon_kare",
      "list_cameras",
      "list_collections",
      "list_profiles",
      "list_saved_searches",
      "list_sources",
      "list_tags",
      "list_videos",
      "lut_ice_al",
      "lut_oku",
      "lut_sec",
      "makine_duraklat",
      "makine_durumu",
      "makine_vazgec",
      "mark_search_truth",
      "mhl_dogrula",
      "mhl_dogrula_durdur",
      "mhl_onar",
      "missing_count",
      "mounted_volumes",
      "notifications",
      "notifications_clear",
      "notifications_mark_read",
      "notify",
      "ocr_language_mismatch",
      "ocr_reread",
      "offload_apply",
      "offload_ve_aktar",
      "olcum_kosumu",
      "on_yuz_cokmesi",
      "on_yuz_olcumu",
      "open_url",
      "pause_download",
      "perf_report",
      "permanent_shelves",
      "plugin_apply",
      "plugin_cancel",
      "plugin_catalog",
      "plugin_download_model",
      "plugin_history",
      "plugin_models",
      "plugin_remove_model",
      "plugin_reveal_folder",
      "plugin_run",
      "plugin_select_model",
      "plugin_undo",
      "plugins_status",
      "power_state",
      "prepare_search",
      "previous_catalog",
      "prioritize_filmstrips",
      "read_log",
      "recall_ani_cop",
      "recall_ani_tahmini",
      "recall_tanima",
      "recall_tanima_kapat",
      "recall_tanima_uygula",
      "recent_exports",
      "rejects_move_to_trash",
      "rejects_trash_state",
      "relink",
      "remaining_files",
      "remove_tag",
      "rename_camera",
      "rename_collection",
      "repair_thumbnails",
      "repeat_groups",
      "reset_perf",
      "reset_scope",
      "restore_backup",
      "restore_previous",
      "reveal_in_folder",
      "reveal_log",
      "row_by_id",
      "save_crash_report",
      "save_profile",
      "save_search",
      "scope_counts",
      "search",
      "search_birak",
      "search_coverage",
      "search_exam",
      "search_exclude",
      "search_scores",
      "search_truth",
      "search_truth_list",
      "send_feedback",
      "sense_olcum_durumu",
      "sense_olcum_kaydet",
      "sense_olcum_ornegi",
      "sense_olcum_raporu",
      "sense_olcum_sifirla",
      "sense_oncelik",
      "sense_onerileri",
      "sense_temizle",
      "sense_tohum_durumu",
      "ses_dinleme",
      "ses_izi",
      "ses_izi_iste",
      "sessions",
      "set_background_job_paused",
      "set_in_collection",
      "set_native_language",
      "set_note",
      "set_plugin_enabled",
      "set_rating",
      "set_sense_enabled",
      "set_setting",
      "set_speech_auto_detect",
      "set_speech_languages",
      "set_state",
      "set_tema",
      "set_title",
      "short_clip_count",
      "sistem_bildirimi",
      "sistem_bilgisi",
      "speech_language_rule",
      "speech_languages",
      "speech_retranscribe",
      "takili_diskler",
      "telefon_hedefte",
      "temizlik_ele",
      "teslimi_kuyruga_dondur",
      "tooling",
      "undo_grup",
      "undo_grup_canli",
      "undo_history",
      "undo_last",
      "undo_peek",
      "undo_to",
      "unfinished_downloads",
      "uninstall_plugin",
      "unknown_sources",
      "update_cancel",
      "update_clip_range",
      "update_clip_range_details",
      "update_download",
      "update_install",
      "update_plugin_zip",
      "update_status",
      "uygulama_surumu",
      "volume_status",
      "yarim_aktarim_surdur",
      "yarim_aktarim_unut",
      "yarim_aktarimlar",
      "yerel_ac",
      "yerel_durum",
      "yerel_hazirla",
      "yerel_kapat",
      "yerel_komut",
      "yerel_konum",
  };
  // Walks the table in its own order and keeps the built entries, so no sorting is needed before
  // the comparison.
  std::vector<std::string_view> built;
  for (const auto& c : app::command_table())
    if (app::is_built(c)) built.push_back(c.name);
  EXPECT_EQ(built, expected);
}

// The near misses cover a different case, a cut-off name, a trailing space, a very short name, an
// unknown one of 30 bytes and the empty name. None may be trimmed, folded or completed into a
// match.
TEST(Dispatcher, NamesMatchOnlyExactly) {
  auto app = app_with_state();
  for (const char* name :
       {"Set_state", "set_stat", "set_state ", "sett", "a_name_of_thirty_bytes_exactly", ""}) {
    auto answer = call_command(app, name);
    ASSERT_FALSE(answer.has_value()) << name;
    // The name is quoted back untouched: the trailing space of "set_state " stays in the text, and
    // the empty name leaves two spaces in a row.
    EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
  }
  // One byte apart and both in the table.
  ASSERT_NE(app::find_command("get_tema"), nullptr);
  // The two names differ in their first letter alone, so a lookup that skipped that byte would
  // confuse them.
  ASSERT_NE(app::find_command("set_tema"), nullptr);
}

// A table of our own, so the reading rules can be seen without a subsystem.
std::atomic<int> g_runs{0};

// Both arguments are read before the counter moves, so g_runs counts only the calls whose
// arguments were all accepted. An absent file_id comes back as -1 to make it visible in the
// answer.
app::CommandResult rating_handler(const app::CommandCall& call) {
  auto ids = app::read_arg<std::vector<std::int64_t>>(call, "ids");
  if (!ids) return std::unexpected(ids.error());
  // The result has two layers: the outer one fails on a wrong type, the inner one is empty when
  // the key is absent or null.
  auto file_id = app::read_optional_arg<std::int64_t>(call, "file_id");
  if (!file_id) return std::unexpected(file_id.error());
  ++g_runs;
  return nlohmann::json{{"ids", *ids}, {"file_id", file_id->value_or(-1)}};
}

// Occupies its command thread for the given time and answers with that same number, so a test can
// tell from the answers which call finished when.
app::CommandResult slow_handler(const app::CommandCall& call) {
  auto ms = app::read_arg<std::int64_t>(call, "ms");
  if (!ms) return std::unexpected(ms.error());
  std::this_thread::sleep_for(std::chrono::milliseconds(*ms));
  return *ms;
}

// Throws while with_catalogue holds the catalogue, which is what poisons the lock. The return type
// is spelled out because a lambda that only throws would be deduced as void.
app::CommandResult throwing_catalogue_handler(const app::CommandCall& call) {
  return app::with_catalogue(
      call, [](db::Connection&) -> CommandResult { throw std::runtime_error("boom"); });
}

// Hands its answer to a thread of its own that answers after `ms`: the
// value it returns itself must never reach the caller.
app::CommandResult later_handler(const app::CommandCall& call) {
  // A bad argument is returned in the ordinary way, since the answer has not been handed over yet.
  auto ms = app::read_arg<std::int64_t>(call, "ms");
  if (!ms) return std::unexpected(ms.error());
  // The responder and the number are copied into the thread because the call is only a reference,
  // and the handler has returned long before the thread wakes.
  const app::Responder respond = app::answer_later(call);
  std::thread([respond, ms = *ms] {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    respond(nlohmann::ordered_json(ms));
  }).detach();
  // A recognisable text: were it delivered, it would turn up among the numbers the test expects.
  return "the boundary's";
}

// Takes the answer over and then fails without using it, leaving the caller with nothing unless
// the boundary steps in.
app::CommandResult later_then_throw_handler(const app::CommandCall& call) {
  (void)app::answer_later(call);
  throw std::runtime_error("boom");
}

// Kept in name order like the built-in table, so an added row has to go in its sorted place.
// set_rating also exists in the built-in table; passing this one makes the name reach the handler
// above instead.
const app::Command kTestTable[] = {
    {"answer_later", 9, app::Run::Async, &later_handler},
    {"later_then_throw", 9, app::Run::Async, &later_then_throw_handler},
    {"set_rating", 9, app::Run::Sync, &rating_handler},
    {"slow_async", 9, app::Run::Async, &slow_handler},
    {"throw_inside", 9, app::Run::Sync, &throwing_catalogue_handler},
};

// Every refused call must leave the run counter at zero, and the texts are compared whole because
// they are what the caller receives.
TEST(Dispatcher, ArgumentsAreReadBeforeAnyWorkWithTheExactTexts) {
  auto app = app_with_state();
  struct Row {
    nlohmann::json args;
    std::string error;
  };
  // An array in place of the argument object counts as a missing key. 18446744073709551615 is an
  // integer, but above the i64 maximum of 9223372036854775807, so it is an invalid value and not
  // an invalid type. The last row has good ids and fails on the second argument, which is named as
  // the caller spells it, fileId.
  const Row rows[] = {
      {nlohmann::json::object(),
       "invalid args `ids` for command `set_rating`: command set_rating missing required key ids"},
      {nlohmann::json::array(),
       "invalid args `ids` for command `set_rating`: command set_rating missing required key ids"},
      {{{"ids", {1.5}}},
       "invalid args `ids` for command `set_rating`: invalid type: floating point `1.5`, expected "
       "i64"},
      {{{"ids", {"1"}}},
       "invalid args `ids` for command `set_rating`: invalid type: string \"1\", expected i64"},
      {{{"ids", 3}},
       "invalid args `ids` for command `set_rating`: invalid type: integer `3`, expected a "
       "sequence"},
      {{{"ids", {18446744073709551615ull}}},
       "invalid args `ids` for command `set_rating`: invalid value: integer "
       "`18446744073709551615`, expected i64"},
      {{{"ids", {1}}, {"fileId", 2.0}},
       "invalid args `fileId` for command `set_rating`: invalid type: floating point `2.0`, "
       "expected i64"},
  };
  g_runs = 0;
  for (const auto& row : rows) {
    auto answer = call_command(app, "set_rating", row.args, kTestTable);
    ASSERT_FALSE(answer.has_value()) << row.args.dump();
    EXPECT_EQ(answer.error(), row.error);
  }
  // Even the last row, whose ids were read successfully, stopped before the handler counted a run.
  EXPECT_EQ(g_runs, 0);

  // snake_case in the logic, camelCase on the wire; null is absent.
  EXPECT_EQ(
      call_command(app, "set_rating", {{"ids", {4}}, {"file_id", 7}}, kTestTable)->at("file_id"),
      -1);
  // The handler asks for file_id and finds fileId. The snake_case key just above is ignored,
  // giving -1 where this one gives 7.
  EXPECT_EQ(
      call_command(app, "set_rating", {{"ids", {4}}, {"fileId", 7}}, kTestTable)->at("file_id"), 7);
  EXPECT_EQ(call_command(app, "set_rating", {{"ids", {4}}, {"fileId", nullptr}}, kTestTable)
                ->at("file_id"),
            -1);

  // Built by hand because the payload is bytes and not JSON. No app is set: reading the arguments
  // does not need one.
  app::CommandCall bytes;
  bytes.name = "set_rating";
  bytes.args = app::RawPayload{1, 2};
  std::promise<app::CommandResult> got;
  // The promise is captured by reference, so the test must wait for the answer before it leaves
  // this scope; the get below does that.
  bytes.respond = app::Responder([&](CommandResult r) { got.set_value(std::move(r)); });
  app::dispatch_or_reject(std::move(bytes), kTestTable);
  // There are no keys to look up in a bytes payload, so the error says so instead of calling ids
  // merely missing.
  EXPECT_EQ(got.get_future().get().error(),
            "invalid args `ids` for command `set_rating`: command set_rating expected a value for "
            "key ids but the "
            "IPC call used a bytes payload");
}

// The slower call is sent first. Run one after the other they would answer 300, 10; only calls
// that overlap can give 10, 300.
TEST(Dispatcher, AsynchronousCallsAnswerInCompletionOrder) {
  auto app = app_with_state();
  std::mutex mutex;
  std::vector<std::int64_t> order;
  std::atomic<int> answered{0};
  for (std::int64_t ms : {300, 10}) {
    app::CommandCall call;
    call.name = "slow_async";
    call.args = nlohmann::json{{"ms", ms}};
    call.app = app;
    // The callback runs on another thread and refers to locals of this test, so the wait for both
    // answers must come before the test ends.
    call.respond = app::Responder([&](CommandResult r) {
      std::lock_guard l(mutex);
      order.push_back(r.value().get<std::int64_t>());
      // Counted after the push, so once the wait sees 2 both values are in the list.
      ++answered;
    });
    EXPECT_TRUE(app::dispatch_command(std::move(call), kTestTable));
  }
  while (answered < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(order, (std::vector<std::int64_t>{10, 300}));
}

// A handler that hands its answer over gives the command thread back at
// once: more such calls than the pool has threads, all still unanswered,
// hold up no other command, and each gets exactly the later answer.
TEST(Dispatcher, AnAnswerHandedOverFreesTheThreadAndIsTheOnlyOne) {
  auto app = app_with_state();
  std::mutex mutex;
  std::vector<nlohmann::ordered_json> answers;
  std::atomic<int> answered{0};
  // An error is stored as its text beside the numbers, so a failed call appears in the comparison
  // below instead of being lost.
  const auto send = [&](const std::string& name, std::int64_t ms) {
    app::CommandCall call;
    call.name = name;
    call.args = nlohmann::json{{"ms", ms}};
    call.app = app;
    call.respond = app::Responder([&](CommandResult r) {
      std::lock_guard l(mutex);
      answers.push_back(r ? *r : nlohmann::ordered_json(r.error()));
      ++answered;
    });
    EXPECT_TRUE(app::dispatch_command(std::move(call), kTestTable));
  };
  // Each handed-over answer sleeps on its own thread, so eight of them take about 1.5 seconds
  // together and not 12.
  for (int i = 0; i < 8; ++i) send("answer_later", 1500);
  // Sent last and due first: it can answer ahead of the others only if their handlers have already
  // given the command threads back.
  send("slow_async", 0);
  while (answered < 9) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // nothing answers twice
  // Taken for the reads as well, because a stray second answer could still be arriving on another
  // thread.
  std::lock_guard l(mutex);
  // Eight handed-over answers and one quick one. A tenth would mean that a handler's own return
  // value had been delivered too.
  ASSERT_EQ(answers.size(), 9u);
  EXPECT_EQ(answers.front(), 0) << "the quick command waited behind the handed-over ones";
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], 1500);

  // A handler that fails after handing its answer over is answered by the boundary.
  auto failed = call_command(app, "later_then_throw", nlohmann::json::object(), kTestTable);
  ASSERT_FALSE(failed.has_value());
  // The caller learns which command failed; the thrown text, "boom", is not passed on.
  EXPECT_EQ(failed.error(), "command later_then_throw failed inside");
}

// The same command is called before and after the failure, so the changed answer can only come
// from the lock. The damage lasts as long as this app's state does, and the test therefore has an
// app of its own.
TEST(Dispatcher, AFailureInsideTheCatalogueLockPoisonsItForLaterCommands) {
  auto app = app_with_state();
  EXPECT_EQ(call_command(app, "forget_heard_speech_languages").value(), nullptr);
  auto failed = call_command(app, "throw_inside", nlohmann::json::object(), kTestTable);
  ASSERT_FALSE(failed.has_value());
  auto after = call_command(app, "forget_heard_speech_languages");
  ASSERT_FALSE(after.has_value());
  // The later caller is told of the poisoned lock and not of the command that caused it.
  EXPECT_EQ(after.error(), "poisoned lock: another task failed inside");
  // Commands that do not touch the catalogue still work.
  EXPECT_TRUE(call_command(app, "on_yuz_olcumu", {{"satir", "x"}}).has_value());
}

// The app is created without manage, so the command must answer with a text instead of reaching
// for a state that is not there.
TEST(Dispatcher, ACatalogueCommandWithoutStateAnswersTheStateText) {
  auto answer = call_command(std::make_shared<app::App>(), "forget_heard_speech_languages");
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "state not managed for field `state` on command `forget_heard_speech_languages`. You "
            "must call "
            "`.manage()` before using this command");
}

// Forgetting writes the settings row even when there was none before, so a reader finds a row with
// nothing in it and not a missing one.
TEST(Dispatcher, ForgetHeardSpeechLanguagesCreatesTheEmptyRow) {
  auto app = app_with_state();
  ASSERT_TRUE(call_command(app, "forget_heard_speech_languages").has_value());
  // Reads the catalogue directly under its lock, held to the end of the test; a catalogue command
  // called after this point would have to wait for it.
  auto guard = app->state()->catalogue.lock();
  auto value = (*guard)->query_optional_text("SELECT value FROM settings WHERE key = ?1",
                                             "speech.heard_unlisted");
  // The first half checks that the query worked, the second that it found a value; both are needed
  // before the double dereference below.
  ASSERT_TRUE(value && *value);
  EXPECT_EQ(**value, "");
}

// Handlers name their arguments in snake_case and the page sends camelCase; this conversion joins
// the two.
TEST(CamelCase, KeysOfSeveralWords) {
  for (auto [snake, camel] : std::initializer_list<std::pair<const char*, const char*>>{
           {"file_id", "fileId"},
           {"start_ms", "startMs"},
           {"kaynak_onayi", "kaynakOnayi"},
           {"proposal_kinds", "proposalKinds"},
           {"ids", "ids"}}) {
    // Each underscore is dropped and the letter after it raised, so kaynak_onayi becomes
    // kaynakOnayi; a single word such as ids stays as it is.
    EXPECT_EQ(app::camel_case_key(snake), camel);
  }
}

}  // namespace
}  // namespace corvak::lib
