// The page's commands of catalogue organisation: states, ratings, notes,
// titles, tags, collections, shot lists, removal from the library and undo.
// Each holds the catalogue lock for its whole run and answers a database
// failure with its plain text.
#include <array>

#include "cekim_listesi/cekim_listesi.h"

#include "app/app_state.h"
#include "app/command_args.h"
#include "isler/backup.h"
#include "katalog/annotations.h"
#include "katalog/collections.h"
#include "katalog/decisions.h"
#include "katalog/removal.h"
#include "katalog/shot_lists.h"
#include "katalog/undo_commands.h"
#include "komut/command_groups.h"
#include "komut/cop/commands.h"
#include "komut/katalog/file_commands.h"
#include "komut/katalog/listing_commands.h"
#include "komut/katalog/view_commands.h"
#include "olcum/decision_measure.h"
#include "platform/desk_feedback.h"
#include "runtime/clock.h"
#include "runtime/files.h"
#include "runtime/try.h"

namespace corvak::komut::katalog {
namespace {

using Ids = std::vector<std::int64_t>;

// Turns a catalogue call that yields nothing into a reply: the error text on failure, JSON null on
// success. Being a plain function, it handles the void case that the template below could not,
// since there is no value to dereference.
app::CommandResult answer(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done).error());
  return nullptr;
}

// Used when the call yields a value that converts to JSON by itself, such as a number. A result
// type that needs its own to_json call, or an error that is not a string, does not fit here and is
// handled in the command.
template <typename T>
app::CommandResult answer(std::expected<T, std::string> done) {
  if (!done) return std::unexpected(std::move(done).error());
  return *done;
}

// Preferred over the template for an optional UndoResult because a non-template exact match wins.
// It keeps three outcomes apart: a failure gives the error text, an empty optional gives null
// (success, but nothing undone), and a filled one gives its JSON. Hence the double dereference:
// first the expected, then the optional.
app::CommandResult answer(
    std::expected<std::optional<corvak::katalog::UndoResult>, std::string> done) {
  if (!done) return std::unexpected(std::move(done).error());
  if (!*done) return nullptr;
  return corvak::katalog::to_json(**done);
}

// The order matters: the state is written first, and the measuring and the tap come after it, so a
// write that fails and returns early is neither counted nor felt. The missing value is passed on
// as an empty optional and not rejected.
app::CommandResult cmd_set_state(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  CORVAK_ARG(value, app::read_optional_arg<std::string>(call, "value"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    const std::int64_t now = wall_seconds();
    CORVAK_TRY(corvak::katalog::set_state_for_files(db, ids, value, now));
    olcum::record_state_decision(ids, value);
    olcum::count_chip_checks(db);
    // Only setting a state taps; a call without a value stays silent.
    if (value) haptic_tap();
    return nullptr;
  });
}

// The pattern of the short commands below: arguments are read before the catalogue is asked for,
// then one catalogue call runs inside the lambda and answer() shapes its result. Because
// wall_seconds() is called in the lambda, the recorded time is that of the work itself and not of
// the moment the call arrived. The rating is handed on as read, with no range applied here.
app::CommandResult cmd_set_rating(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  CORVAK_ARG(value, app::read_arg<std::int64_t>(call, "value"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::set_rating(db, ids, value, wall_seconds()));
  });
}

app::CommandResult cmd_set_note(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  CORVAK_ARG(note, app::read_arg<std::string>(call, "note"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::set_note(db, ids, note, wall_seconds()));
  });
}

app::CommandResult cmd_set_title(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  CORVAK_ARG(title, app::read_arg<std::string>(call, "title"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::set_title(db, ids, title, wall_seconds()));
  });
}

app::CommandResult cmd_add_tag(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::add_tag(db, ids, name, wall_seconds()));
  });
}

app::CommandResult cmd_remove_tag(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::remove_tag(db, ids, name, wall_seconds()));
  });
}

// yuva may be absent and is then passed on as an empty optional. Success answers with the new
// collection's id as a bare number and not wrapped in an object.
app::CommandResult cmd_create_collection(const app::CommandCall& call) {
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  CORVAK_ARG(yuva, app::read_optional_arg<std::int64_t>(call, "yuva"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto id = corvak::katalog::create_collection(db, name, yuva, wall_seconds());
    if (!id) return std::unexpected(std::move(id).error());
    return *id;
  });
}

// a and b go straight to swap_collection_slots. No time is passed, unlike creating, renaming or
// deleting a collection.
app::CommandResult cmd_klasor_yuva_takas(const app::CommandCall& call) {
  CORVAK_ARG(a, app::read_arg<std::int64_t>(call, "a"));
  CORVAK_ARG(b, app::read_arg<std::int64_t>(call, "b"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::swap_collection_slots(db, a, b));
  });
}

app::CommandResult cmd_delete_collection(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::delete_collection(db, id, wall_seconds()));
  });
}

app::CommandResult cmd_rename_collection(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(name, app::read_arg<std::string>(call, "name"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::rename_collection(db, id, name, wall_seconds()));
  });
}

// One command for both directions: member true puts the clips in the collection, false takes them
// out. The tap follows the same idea as in cmd_set_state: it comes after the change has succeeded,
// and only when something is added.
app::CommandResult cmd_set_in_collection(const app::CommandCall& call) {
  CORVAK_ARG(collection, app::read_arg<std::int64_t>(call, "collection"));
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  CORVAK_ARG(member, app::read_arg<bool>(call, "member"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto done =
        corvak::katalog::set_collection_membership(db, collection, ids, member, wall_seconds());
    if (!done) return std::unexpected(std::move(done).error());
    if (member) haptic_tap();
    return nullptr;
  });
}

// read_shot_lists fails with a database error object and not with a string, so its message is
// taken out by hand and answer() cannot be used.
app::CommandResult cmd_cekim_listeleri(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto lists = cekim_listesi::read_shot_lists(db);
    if (!lists) return std::unexpected(lists.error().message);
    return cekim_listesi::to_json(*lists);
  });
}

// sablon is optional and is passed on empty when the call leaves it out; ad and kutucuklar are
// read as required arguments.
app::CommandResult cmd_cekim_listesi_olustur(const app::CommandCall& call) {
  CORVAK_ARG(ad, app::read_arg<std::string>(call, "ad"));
  CORVAK_ARG(kutucuklar, app::read_arg<std::vector<std::string>>(call, "kutucuklar"));
  CORVAK_ARG(sablon, app::read_optional_arg<std::string>(call, "sablon"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::create_shot_list(db, ad, kutucuklar, sablon, wall_seconds()));
  });
}

app::CommandResult cmd_cekim_listesi_adlandir(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(ad, app::read_arg<std::string>(call, "ad"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::rename_shot_list(db, id, ad));
  });
}

app::CommandResult cmd_cekim_listesi_sil(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::delete_shot_list(db, id, wall_seconds()));
  });
}

// Adding, renaming and moving a slot pass no time to the catalogue, while deleting, filling and
// emptying one do. Keep that difference in mind when copying one of these commands to make
// another.
app::CommandResult cmd_kutucuk_ekle(const app::CommandCall& call) {
  CORVAK_ARG(liste, app::read_arg<std::int64_t>(call, "liste"));
  CORVAK_ARG(ad, app::read_arg<std::string>(call, "ad"));
  return app::with_catalogue(
      call, [&](db::Connection& db) { return answer(corvak::katalog::add_slot(db, liste, ad)); });
}

app::CommandResult cmd_kutucuk_adlandir(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(ad, app::read_arg<std::string>(call, "ad"));
  return app::with_catalogue(
      call, [&](db::Connection& db) { return answer(corvak::katalog::rename_slot(db, id, ad)); });
}

app::CommandResult cmd_kutucuk_sil(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::delete_slot(db, id, wall_seconds()));
  });
}

// id is the slot to move. sira reaches move_slot exactly as sent, with no clamping in this
// command.
app::CommandResult cmd_kutucuk_tasi(const app::CommandCall& call) {
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(sira, app::read_arg<std::int64_t>(call, "sira"));
  return app::with_catalogue(
      call, [&](db::Connection& db) { return answer(corvak::katalog::move_slot(db, id, sira)); });
}

// Here kutucuk is the slot and id is the clip, whereas in the rename, delete and move commands id
// is the slot itself. Mixing them up still compiles, as both are 64-bit integers.
app::CommandResult cmd_kutucuga_koy(const app::CommandCall& call) {
  CORVAK_ARG(kutucuk, app::read_arg<std::int64_t>(call, "kutucuk"));
  CORVAK_ARG(id, app::read_arg<std::int64_t>(call, "id"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::put_clip_in_slot(db, kutucuk, id, wall_seconds()));
  });
}

// Takes several clips for one slot. A successful drop still has two results to report, so the
// answer is an object with both keys present and not null.
app::CommandResult cmd_kutucuklara_koy(const app::CommandCall& call) {
  CORVAK_ARG(kutucuk, app::read_arg<std::int64_t>(call, "kutucuk"));
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto drop = corvak::katalog::drop_clips_on_slot(db, kutucuk, ids, wall_seconds());
    if (!drop) return std::unexpected(std::move(drop).error());
    return nlohmann::ordered_json{{"yerlesmeyen", drop->yerlesmeyen},
                                  {"reddedilen", drop->reddedilen}};
  });
}

app::CommandResult cmd_kutucuktan_cikar(const app::CommandCall& call) {
  CORVAK_ARG(kutucuk, app::read_arg<std::int64_t>(call, "kutucuk"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::empty_slot(db, kutucuk, wall_seconds()));
  });
}

// Works in two phases: the catalogue entries are removed under the lock, then the preview copies
// are deleted without it, so slow file work does not hold up other commands. The application state
// is fetched first, because the second phase needs thumbs_dir and a failure there must stop the
// command before anything has been removed.
app::CommandResult cmd_kutuphaneden_cikar(const app::CommandCall& call) {
  CORVAK_ARG(ids, app::read_arg<Ids>(call, "ids"));
  auto state = app::call_state(call);
  if (!state) return std::unexpected(std::move(state).error());
  // Carries the result out of the lambda, past the release of the lock. It stays empty unless the
  // removal succeeded.
  std::optional<corvak::katalog::LibraryRemoval> removal;
  auto done = app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto removed = corvak::katalog::remove_from_library(db, ids, wall_seconds());
    if (!removed) return std::unexpected(std::move(removed).error());
    removal = std::move(*removed);
    return nullptr;
  });
  // Guards the dereferences of removal below: whether the lambda failed or was never run, done
  // holds an error and removal is empty. The folder for the deletion is the fourth entry of
  // cache_folders, so reordering that list would point the deletion at a different folder.
  if (!done) return done;
  // Files go only after the lock is released.
  corvak::katalog::delete_preview_copies(*removal, cache_folders((*state)->thumbs_dir)[3].second);
  // grup is also the argument name that undo_to, undo_grup and undo_grup_canli read.
  return nlohmann::ordered_json{{"ids", removal->ids}, {"grup", removal->grup}};
}

// Only reads the summary and undoes nothing itself. The deger key is present even without a value,
// as null.
app::CommandResult cmd_undo_peek(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) -> app::CommandResult {
    auto summary = corvak::katalog::undo_peek(db);
    // No summary is answered with null, not with an error.
    if (!summary) return nullptr;
    return nlohmann::ordered_json{
        {"tur", summary->tur},
        {"adet", summary->adet},
        {"deger", summary->deger ? nlohmann::ordered_json(*summary->deger) : nullptr}};
  });
}

app::CommandResult cmd_undo_last(const app::CommandCall& call) {
  return app::with_catalogue(call, [](db::Connection& db) {
    return answer(corvak::katalog::undo_last(db, wall_seconds()));
  });
}

// limit and offset are passed on unchanged, and the groups keep the order in which undo_history
// returns them.
app::CommandResult cmd_undo_history(const app::CommandCall& call) {
  CORVAK_ARG(limit, app::read_arg<std::int64_t>(call, "limit"));
  CORVAK_ARG(offset, app::read_arg<std::int64_t>(call, "offset"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto history = corvak::katalog::undo_history(db, limit, offset);
    if (!history) return std::unexpected(std::move(history).error());
    // Created explicitly as an array so that an empty history answers [] and not null, which is
    // what a default-constructed JSON value would give.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& g : *history) {
      // The braced pairs become one object per group, with keys in this order. Wrapping deger in
      // ordered_json gives both branches of the conditional one type, so an absent value turns
      // into JSON null.
      out.push_back({{"grup", g.grup},
                     {"tur", g.tur},
                     {"adet", g.adet},
                     {"deger", g.deger ? nlohmann::ordered_json(*g.deger) : nullptr}});
    }
    return out;
  });
}

// Unlike the optional result that answer() handles, success here has no null case: whatever
// undo_to returns goes straight to to_json.
app::CommandResult cmd_undo_to(const app::CommandCall& call) {
  CORVAK_ARG(grup, app::read_arg<std::int64_t>(call, "grup"));
  return app::with_catalogue(call, [&](db::Connection& db) -> app::CommandResult {
    auto done = corvak::katalog::undo_to(db, grup, wall_seconds());
    if (!done) return std::unexpected(std::move(done).error());
    return corvak::katalog::to_json(*done);
  });
}

app::CommandResult cmd_undo_grup(const app::CommandCall& call) {
  CORVAK_ARG(grup, app::read_arg<std::int64_t>(call, "grup"));
  return app::with_catalogue(call, [&](db::Connection& db) {
    return answer(corvak::katalog::undo_chosen_group(db, grup, wall_seconds()));
  });
}

// Calls undo_group_live without a time, where cmd_undo_grup passes the current one to
// undo_chosen_group.
app::CommandResult cmd_undo_grup_canli(const app::CommandCall& call) {
  CORVAK_ARG(grup, app::read_arg<std::int64_t>(call, "grup"));
  return app::with_catalogue(
      call, [&](db::Connection& db) { return answer(corvak::katalog::undo_group_live(db, grup)); });
}

// Pairs each command name with its handler. The handlers are private to this file and leave it
// only through this table, so a new one needs a row here to be reachable. to_array works out the
// size, so no count has to be kept in step.
constexpr auto kKatalog = std::to_array<BuiltCommand>({
    {"set_state", &cmd_set_state},
    {"set_rating", &cmd_set_rating},
    {"set_note", &cmd_set_note},
    {"set_title", &cmd_set_title},
    {"add_tag", &cmd_add_tag},
    {"remove_tag", &cmd_remove_tag},
    {"create_collection", &cmd_create_collection},
    {"klasor_yuva_takas", &cmd_klasor_yuva_takas},
    {"delete_collection", &cmd_delete_collection},
    {"rename_collection", &cmd_rename_collection},
    {"set_in_collection", &cmd_set_in_collection},
    {"cekim_listeleri", &cmd_cekim_listeleri},
    {"cekim_listesi_olustur", &cmd_cekim_listesi_olustur},
    {"cekim_listesi_adlandir", &cmd_cekim_listesi_adlandir},
    {"cekim_listesi_sil", &cmd_cekim_listesi_sil},
    {"kutucuk_ekle", &cmd_kutucuk_ekle},
    {"kutucuk_adlandir", &cmd_kutucuk_adlandir},
    {"kutucuk_sil", &cmd_kutucuk_sil},
    {"kutucuk_tasi", &cmd_kutucuk_tasi},
    {"kutucuga_koy", &cmd_kutucuga_koy},
    {"kutucuklara_koy", &cmd_kutucuklara_koy},
    {"kutucuktan_cikar", &cmd_kutucuktan_cikar},
    {"kutuphaneden_cikar", &cmd_kutuphaneden_cikar},
    {"undo_peek", &cmd_undo_peek},
    {"undo_last", &cmd_undo_last},
    {"undo_history", &cmd_undo_history},
    {"undo_to", &cmd_undo_to},
    {"undo_grup", &cmd_undo_grup},
    {"undo_grup_canli", &cmd_undo_grup_canli},
});

}  // namespace

// The returned span owns nothing, which is why the list is static: a local vector would be gone by
// the time the caller read it. The lambda fills it on the first call, an initialization C++ makes
// thread-safe, and later calls return a view of the same entries.
std::span<const BuiltCommand> katalog_commands() {
  static const std::vector<BuiltCommand> all = [] {
    std::vector<BuiltCommand> out(kKatalog.begin(), kKatalog.end());
    // The other groups are appended after this file's own table, in this fixed order. Names are
    // not compared, so one present in two groups would be listed twice.
    for (const auto& built : katalog_view_commands()) out.push_back(built);
    for (const auto& built : katalog_listing_commands()) out.push_back(built);
    for (const auto& built : katalog_detail_commands()) out.push_back(built);
    for (const auto& built : komut::cop::cop_commands()) out.push_back(built);
    for (const auto& built : katalog_file_commands()) out.push_back(built);
    return out;
  }();
  return all;
}

}  // namespace corvak::komut::katalog
