/*
 * Turns the update record into JSON text and back. Reading first parses with a watcher for
 * repeated keys, then picks fields by name or position, then checks types; a failure at any stage
 * gives no record at all rather than a partial one. Writing uses the same field names, so its
 * output can be read back.
 */
#include "app_services/update_record.h"

#include <array>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::app_services {
namespace {

using nlohmann::json;

// Gives one pointer per name, null for an absent field past the first required ones. With five
// names and four required, an array of four leaves the fifth null and an array of three is
// refused. The pointers lead into value, which must outlive them.
template <std::size_t N>
std::optional<std::array<const json*, N>> fields(const json& value,
                                                 const std::array<const char*, N>& names,
                                                 std::size_t required) {
  std::array<const json*, N> found{};
  if (value.is_array()) {
    if (value.size() < required || value.size() > N) return std::nullopt;
    for (std::size_t i = 0; i < value.size(); ++i) found[i] = &value[i];
    return found;
  }
  if (!value.is_object()) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    const auto it = value.find(names[i]);
    if (it != value.end())
      found[i] = &*it;
    else if (i < required)
      return std::nullopt;
  }
  return found;
}

// A JSON null is refused like any other type that is not a string; nothing is converted.
std::optional<std::string> text_of(const json* value) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

std::optional<MacPaketi> package_of(const json& value) {
  const auto f = fields<4>(value, {"url", "size", "sha256", "signature"}, 4);
  if (!f) return std::nullopt;
  auto url = text_of((*f)[0]), sha = text_of((*f)[2]), signature = text_of((*f)[3]);
  // All four fields are required, so the size pointer is not null here. The parser stores only
  // whole numbers from 0 to the 64-bit limit as unsigned, so -1, 1.0 and anything larger are
  // refused.
  if (!url || !sha || !signature || !(*f)[1]->is_number_unsigned()) return std::nullopt;
  return MacPaketi{std::move(*url), (*f)[1]->get<std::uint64_t>(), std::move(*sha),
                   std::move(*signature)};
}

}  // namespace

std::optional<GuncellemeBilgisi> read_update_record(std::string_view text) {
  // A key given twice makes the record unreadable, at any depth.
  std::vector<std::set<std::string>> open_objects;
  // The parser would otherwise settle a repeated key silently, so repeats are watched during
  // parsing. Each open object has its own set of keys: "url" in the record and "url" in its "mac"
  // do not clash.
  bool repeated = false;
  const json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start)
      open_objects.emplace_back();
    else if (event == json::parse_event_t::object_end && !open_objects.empty())
      open_objects.pop_back();
    else if (event == json::parse_event_t::key && !open_objects.empty() &&
             !open_objects.back().insert(parsed.get<std::string>()).second)
      repeated = true;
    // Returning false would drop the value from the result; the watcher only takes note.
    return true;
  };
  // Text left over after the first value also makes the result discarded.
  const json value = json::parse(text, watch, /*allow_exceptions=*/false);
  if (value.is_discarded() || repeated) return std::nullopt;
  const auto f = fields<5>(value, {"version", "date", "url", "notes", "mac"}, 4);
  if (!f) return std::nullopt;
  GuncellemeBilgisi record;
  // The order must match the first four names passed to fields above, since both are walked by the
  // same index.
  std::array<std::string*, 4> texts{&record.version, &record.date, &record.url, &record.notes};
  for (std::size_t i = 0; i < 4; ++i) {
    auto t = text_of((*f)[i]);
    if (!t) return std::nullopt;
    *texts[i] = std::move(*t);
  }
  // Null and absent both mean no package, but a malformed package refuses the whole record, so
  // damage is not mistaken for absence.
  if (const json* mac = (*f)[4]; mac != nullptr && !mac->is_null()) {
    record.mac = package_of(*mac);
    if (!record.mac) return std::nullopt;
  }
  return record;
}

std::string write_update_record(const GuncellemeBilgisi& record) {
  // The ordered type keeps the fields as inserted; the plain one would sort them by name. dump()
  // throws if a string is not valid UTF-8.
  nlohmann::ordered_json out{{"version", record.version},
                             {"date", record.date},
                             {"url", record.url},
                             {"notes", record.notes}};
  if (record.mac)
    out["mac"] = nlohmann::ordered_json{{"url", record.mac->url},
                                        {"size", record.mac->size},
                                        {"sha256", record.mac->sha256},
                                        {"signature", record.mac->signature}};
  return out.dump();
}

}  // namespace corvak::app_services
