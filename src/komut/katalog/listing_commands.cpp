/*
 * Serves the sidebar's collections, tags and automatic filters as JSON arrays of chips. Each
 * command wraps its catalogue read in a ChipWork and gives it to chips_on_blocking, which picks
 * the connection and runs the work inside on_blocking. Collections and tags use the shared
 * connection, while the automatic filters ask for a reader of their own. Errors travel as text
 * from the read to the command result.
 */
#include "komut/katalog/listing_commands.h"

#include <array>

#include "app/command_args.h"
#include "app/on_blocking.h"
#include "app/reader_connection.h"
#include "katalog/collections.h"
#include "katalog/listings.h"

namespace corvak::komut::katalog {
namespace {

using Chips = std::vector<search::FilterChip>;
using ChipWork = std::function<std::expected<Chips, std::string>(db::Connection&)>;

// Turns an error into a failed command and a list into an array; with no chips the answer is []
// and not null, because out starts as array().
app::CommandResult chips_answer(std::expected<Chips, std::string> chips) {
  if (!chips) return std::unexpected(std::move(chips).error());
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& chip : *chips) out.push_back(chip);
  return out;
}

// The automatic filters count the whole library for seconds at a time: they
// read on a connection of their own, so the listing the page waits for (and
// every command of the window) can take the shared one meanwhile.
enum class Reader { Shared, Own };

// Runs the work on a thread of the blocking pool; the shared connection is
// locked for that work only.
app::CommandResult chips_on_blocking(const app::CommandCall& call, ChipWork work,
                                     Reader reader = Reader::Shared) {
  auto done = app::on_blocking<app::CommandResult>(
      call,
      [&call, work = std::move(work), reader]() -> app::CommandResult {
        if (reader == Reader::Own) {
          auto own = app::open_reader_connection(call);
          if (!own) return std::unexpected(std::move(own).error());
          // An empty own is not an error: no separate reader was provided, and control falls
          // through to the shared connection below. Only a failed open ends the command.
          if (*own) return chips_answer(work(**own));
        }
        return app::with_catalogue(call,
                                   [&work](db::Connection& db) { return chips_answer(work(db)); });
      },
      "komut/katalog");
  // This tests on_blocking's own result; the command's result inside it, good or bad, is returned
  // unchanged by the next line.
  if (!done) return std::unexpected(std::move(done).error());
  return std::move(*done);
}

// Adapts a read that reports SQL errors to ChipWork, which carries plain text: only the error's
// message is kept. The reader is captured by value, so the returned function can outlive this
// call.
template <typename F>
ChipWork sql_chips(F read) {
  return [read](db::Connection& db) -> std::expected<Chips, std::string> {
    auto chips = read(db);
    if (!chips) return std::unexpected(chips.error().message);
    return std::move(*chips);
  };
}

app::CommandResult cmd_list_collections(const app::CommandCall& call) {
  return chips_on_blocking(call, sql_chips(corvak::katalog::list_collections_with_counts));
}

app::CommandResult cmd_list_tags(const app::CommandCall& call) {
  return chips_on_blocking(call, sql_chips(corvak::katalog::list_tags_with_counts));
}

app::CommandResult cmd_auto_filters(const app::CommandCall& call) {
  corvak::katalog::AutoFilterRequest request;
  CORVAK_ARG(filters, app::read_optional_arg<std::vector<std::string>>(call, "filters"));
  CORVAK_ARG(dil, app::read_optional_arg<std::string>(call, "dil"));
  CORVAK_ARG(filter, app::read_optional_arg<std::string>(call, "filter"));
  CORVAK_ARG(tag, app::read_optional_arg<std::string>(call, "tag"));
  CORVAK_ARG(collection, app::read_optional_arg<std::int64_t>(call, "collection"));
  CORVAK_ARG(scope, app::read_optional_arg<std::string>(call, "scope"));
  CORVAK_ARG(anchor, app::read_optional_arg<std::int64_t>(call, "anchor"));
  // An argument that was not sent leaves its request field at the default set by
  // AutoFilterRequest.
  if (filters) request.filters = std::move(*filters);
  if (dil) request.dil = std::move(*dil);
  if (filter) request.filter = std::move(*filter);
  if (tag) request.tag = std::move(*tag);
  if (collection) request.collection = *collection;
  if (scope) request.scope = std::move(*scope);
  if (anchor) request.anchor = *anchor;
  return chips_on_blocking(
      call,
      [request = std::move(request)](db::Connection& db) {
        // This call already reports errors in the form ChipWork expects, so it needs no sql_chips
        // wrapper.
        return corvak::katalog::auto_filter_chips(db, request);
      },
      Reader::Own);
}

constexpr auto kListings = std::to_array<BuiltCommand>({
    {"auto_filters", &cmd_auto_filters},
    {"list_collections", &cmd_list_collections},
    {"list_tags", &cmd_list_tags},
});

}  // namespace

std::span<const BuiltCommand> katalog_listing_commands() { return kListings; }

}  // namespace corvak::komut::katalog
