// The page's commands of catalogue organisation: states, ratings, notes,
// titles, tags and collections. Each holds the catalogue lock for its whole
// run and answers a database failure with its plain text.
#include <array>

#include "isler/backup.h"
#include "komut/katalog/annotations.h"
#include "komut/katalog/collections.h"
#include "komut/katalog/decision_measure.h"
#include "komut/katalog/decisions.h"
#include "lib/command_args.h"
#include "lib/command_groups.h"
#include "platform/desk_feedback.h"

namespace corvak::lib {
namespace {

using Ids = std::vector<std::int64_t>;

CommandResult answer(std::expected<void, std::string> done) {
  if (!done) return std::unexpected(std::move(done).error());
  return nullptr;
}

CommandResult cmd_set_state(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<Ids>(call, "ids"));
  CORVAK_ARG(value, read_optional_arg<std::string>(call, "value"));
  return with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    const std::int64_t now = isler::now_seconds();
    if (auto done = katalog::set_state_for_files(db, ids, value, now); !done)
      return std::unexpected(std::move(done).error());
    katalog::record_state_decision(ids, value);
    katalog::count_chip_checks(db);
    if (value) haptic_tap();
    return nullptr;
  });
}

CommandResult cmd_set_rating(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<Ids>(call, "ids"));
  CORVAK_ARG(value, read_arg<std::int64_t>(call, "value"));
  return with_catalogue(call, [&](db::Connection& db) {
    return answer(katalog::set_rating(db, ids, value, isler::now_seconds()));
  });
}

CommandResult cmd_set_note(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<Ids>(call, "ids"));
  CORVAK_ARG(note, read_arg<std::string>(call, "note"));
  return with_catalogue(call, [&](db::Connection& db) {
    return answer(katalog::set_note(db, ids, note, isler::now_seconds()));
  });
}

CommandResult cmd_set_title(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<Ids>(call, "ids"));
  CORVAK_ARG(title, read_arg<std::string>(call, "title"));
  return with_catalogue(call, [&](db::Connection& db) {
    return answer(katalog::set_title(db, ids, title, isler::now_seconds()));
  });
}

CommandResult cmd_add_tag(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<Ids>(call, "ids"));
  CORVAK_ARG(name, read_arg<std::string>(call, "name"));
  return with_catalogue(call, [&](db::Connection& db) {
    return answer(katalog::add_tag(db, ids, name, isler::now_seconds()));
  });
}

CommandResult cmd_remove_tag(const CommandCall& call) {
  CORVAK_ARG(ids, read_arg<Ids>(call, "ids"));
  CORVAK_ARG(name, read_arg<std::string>(call, "name"));
  return with_catalogue(call, [&](db::Connection& db) {
    return answer(katalog::remove_tag(db, ids, name, isler::now_seconds()));
  });
}

CommandResult cmd_create_collection(const CommandCall& call) {
  CORVAK_ARG(name, read_arg<std::string>(call, "name"));
  CORVAK_ARG(yuva, read_optional_arg<std::int64_t>(call, "yuva"));
  return with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto id = katalog::create_collection(db, name, yuva, isler::now_seconds());
    if (!id) return std::unexpected(std::move(id).error());
    return *id;
  });
}

CommandResult cmd_klasor_yuva_takas(const CommandCall& call) {
  CORVAK_ARG(a, read_arg<std::int64_t>(call, "a"));
  CORVAK_ARG(b, read_arg<std::int64_t>(call, "b"));
  return with_catalogue(
      call, [&](db::Connection& db) { return answer(katalog::swap_collection_slots(db, a, b)); });
}

CommandResult cmd_delete_collection(const CommandCall& call) {
  CORVAK_ARG(id, read_arg<std::int64_t>(call, "id"));
  return with_catalogue(call, [&](db::Connection& db) {
    return answer(katalog::delete_collection(db, id, isler::now_seconds()));
  });
}

CommandResult cmd_rename_collection(const CommandCall& call) {
  CORVAK_ARG(id, read_arg<std::int64_t>(call, "id"));
  CORVAK_ARG(name, read_arg<std::string>(call, "name"));
  return with_catalogue(call, [&](db::Connection& db) {
    return answer(katalog::rename_collection(db, id, name, isler::now_seconds()));
  });
}

CommandResult cmd_set_in_collection(const CommandCall& call) {
  CORVAK_ARG(collection, read_arg<std::int64_t>(call, "collection"));
  CORVAK_ARG(ids, read_arg<Ids>(call, "ids"));
  CORVAK_ARG(member, read_arg<bool>(call, "member"));
  return with_catalogue(call, [&](db::Connection& db) -> CommandResult {
    auto done =
        katalog::set_collection_membership(db, collection, ids, member, isler::now_seconds());
    if (!done) return std::unexpected(std::move(done).error());
    if (member) haptic_tap();
    return nullptr;
  });
}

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
});

}  // namespace

std::span<const BuiltCommand> katalog_commands() { return kKatalog; }

}  // namespace corvak::lib
