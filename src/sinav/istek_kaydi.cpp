/*
 * Reads the JSON form of a search request into the input structs and writes it back. Each
 * `read_value` overload checks one JSON kind; those for structs list their members as `Field` rows
 * and give them to `read_fields`, which calls back into `read_value`, so nested values are read by
 * recursion. The first mismatch ends the read and travels up as text, possibly leaving the target
 * half filled, so the public readers hand out a value only after a full success. The writer spells
 * its keys out separately, and they must stay in step with the tables.
 */
#include "sinav/istek_kaydi.h"

#include <functional>
#include <limits>
#include <span>

#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::sinav {
namespace {

using json = nlohmann::json;
using Done = std::expected<void, std::string>;

// The message names only the key nearest to the fault: a number in `dil` gives "dil: metin
// bekleniyor", with no path around it.
Done fail(std::string_view key, std::string_view want) {
  return std::unexpected(std::string(key) + ": " + std::string(want) + " bekleniyor");
}

Done read_value(const json& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return fail(key, "metin");
  out = v.get<std::string>();
  return {};
}
Done read_value(const json& v, std::string_view key, bool& out) {
  if (!v.is_boolean()) return fail(key, "doğru/yanlış");
  out = v.get<bool>();
  return {};
}
// nlohmann's parser keeps 5 as unsigned and -5 as signed, so both kinds are accepted here. A float
// is refused even when whole, such as 3.0.
Done read_value(const json& v, std::string_view key, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    // Compared as unsigned before the cast: 9223372036854775808 would otherwise turn into a
    // negative number.
    if (v.get<std::uint64_t>() >
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fail(key, "64 bitlik tam sayı");
    out = static_cast<std::int64_t>(v.get<std::uint64_t>());
    return {};
  }
  if (!v.is_number_integer()) return fail(key, "tam sayı");
  out = v.get<std::int64_t>();
  return {};
}
// Takes 4294967295 and refuses 4294967296. A value held as signed is refused too, even a positive
// one, which matters for JSON built in code rather than parsed.
Done read_value(const json& v, std::string_view key, std::uint32_t& out) {
  if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return fail(key, "32 bitlik işaretsiz tam sayı");
  out = static_cast<std::uint32_t>(v.get<std::uint64_t>());
  return {};
}
// Null clears the target. An absent key never gets here, since `read_fields` skips it.
Done read_value(const json& v, std::string_view key, std::optional<std::string>& out) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  std::string text;
  if (auto done = read_value(v, key, text); !done) return done;
  out = std::move(text);
  return {};
}
// These must stand before the templates that call them: argument-dependent lookup does not search
// the unnamed namespace, so an overload declared later would not be found for list elements or
// fields.
template <class T>
Done read_value(const json& v, std::string_view key, std::vector<T>& out);
Done read_value(const json& v, std::string_view key, HaricCipi& out);
Done read_value(const json& v, std::string_view key, AramaKapsamiGirdisi& out);
Done read_value(const json& v, std::string_view key, SinavGorunumu& out);
Done read_value(const json& v, std::string_view key, SinavIstegiGirdisi& out);
Done read_value(const json& v, std::string_view key, AramaOrtami& out);
Done read_value(const json& v, std::string_view key, IstekKaydi& out);

template <class T>
Done read_value(const json& v, std::string_view key, std::vector<T>& out) {
  if (!v.is_array()) return fail(key, "liste");
  out.clear();
  for (const json& element : v) {
    T one{};
    // Elements are reported under the list's own key, without an index: ["a", 3] in `terimler`
    // gives "terimler: metin bekleniyor".
    if (auto done = read_value(element, key, one); !done) return done;
    out.push_back(std::move(one));
  }
  return {};
}

// One row of a struct's table. `read` is already bound to the member it fills, so members of
// different types fit in one array.
struct Field {
  std::string_view key;
  bool required;
  std::function<Done(const json&)> read;
};
template <class T>
Field field(std::string_view key, bool required, T& target) {
  // Holds a reference to the target and a view of the key, so a row must not outlive either. The
  // tables here are locals used within the same call, with literal keys.
  return {key, required, [key, &target](const json& v) { return read_value(v, key, target); }};
}

// An object (keys in any order, unknown keys skipped) or an array of the
// values in field order, as long as the last required field at least.
Done read_fields(const json& v, std::string_view what, std::span<const Field> fields) {
  if (v.is_object()) {
    for (const Field& f : fields) {
      const auto it = v.find(std::string(f.key));
      // Only absence is forgiven. A key present with null still goes to its reader, so "tag": null
      // fails as not being text, while an absent optional key leaves the target as it was.
      if (it == v.end()) {
        if (f.required)
          return std::unexpected(std::string(what) + "." + std::string(f.key) + " eksik");
        continue;
      }
      if (auto done = f.read(*it); !done) return done;
    }
    return {};
  }
  if (v.is_array()) {
    // Ends as the position after the last required field. In `AramaOrtami` the optional
    // `gorsel_model` comes before the required `sozluk_surumu`, so the array form needs all six
    // values, with null for no model. A scope has no required field, so even [] will do.
    std::size_t shortest = 0;
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].required) shortest = i + 1;
    // The upper bound also keeps `fields[i]` below within the table.
    if (v.size() < shortest || v.size() > fields.size())
      return std::unexpected(std::string(what) + ": değer sayısı yanlış");
    for (std::size_t i = 0; i < v.size(); ++i)
      if (auto done = fields[i].read(v[i]); !done) return done;
    return {};
  }
  return fail(what, "nesne ya da dizi");
}

Done read_value(const json& v, std::string_view key, HaricCipi& out) {
  const Field fields[] = {field("terim", true, out.terim), field("suzgecler", true, out.suzgecler)};
  return read_fields(v, key, fields);
}
Done read_value(const json& v, std::string_view key, AramaKapsamiGirdisi& out) {
  // With every field optional, values from an earlier use would survive a missing key; the reset
  // makes {} and [] both mean the default scope.
  out = {};
  const Field fields[] = {field("filter", false, out.filter),
                          field("collection", false, out.collection), field("tag", false, out.tag),
                          field("filters", false, out.filters)};
  return read_fields(v, key, fields);
}
Done read_value(const json& v, std::string_view key, SinavGorunumu& out) {
  const Field fields[] = {field("tahmin_tavani", true, out.tahmin_tavani),
                          field("politika", true, out.politika)};
  return read_fields(v, key, fields);
}
Done read_value(const json& v, std::string_view key, SinavIstegiGirdisi& out) {
  // The row order is the meaning of the array form: moving or inserting a row makes stored arrays
  // read into the wrong members.
  const Field fields[] = {
      field("terimler", true, out.terimler), field("suzgecler", true, out.suzgecler),
      field("haricler", true, out.haricler), field("kapsam", true, out.kapsam),
      field("dil", true, out.dil),           field("gorunum", true, out.gorunum)};
  return read_fields(v, key, fields);
}
Done read_value(const json& v, std::string_view key, AramaOrtami& out) {
  // The one optional field here, cleared so that a missing key means no model.
  out.gorsel_model.reset();
  const Field fields[] = {field("diller", true, out.diller),
                          field("konusma", true, out.konusma),
                          field("yazi", true, out.yazi),
                          field("gorsel", true, out.gorsel),
                          field("gorsel_model", false, out.gorsel_model),
                          field("sozluk_surumu", true, out.sozluk_surumu)};
  return read_fields(v, key, fields);
}
Done read_value(const json& v, std::string_view key, IstekKaydi& out) {
  const Field fields[] = {field("surum", true, out.surum), field("girdi", true, out.girdi),
                          field("ortam", true, out.ortam)};
  return read_fields(v, key, fields);
}

// Writes all four keys even when they hold defaults, though the reader would accept their absence.
nlohmann::ordered_json scope_json(const AramaKapsamiGirdisi& k) {
  return {
      {"filter", k.filter}, {"collection", k.collection}, {"tag", k.tag}, {"filters", k.filters}};
}

}  // namespace

std::optional<IstekKaydi> read_request_record(std::string_view text) {
  const auto parsed = parse_strict_json(text);
  if (!parsed) return std::nullopt;
  IstekKaydi record;
  // The error text is dropped here; callers learn only that there is no usable record.
  if (!read_value(*parsed, "istek", record)) return std::nullopt;
  // Checked after the whole read, so a record of another version gives none whether or not its
  // fields fit.
  if (record.surum != kRequestRecordVersion) return std::nullopt;
  return record;
}

std::string write_request_record(const SinavIstegiGirdisi& girdi, const AramaOrtami& ortam) {
  using ojson = nlohmann::ordered_json;
  // Starts as an array on purpose: a default JSON value is null, which the list reader refuses, so
  // a request without exclusions must give [].
  ojson haricler = ojson::array();
  for (const HaricCipi& h : girdi.haricler)
    haricler.push_back(ojson{{"terim", h.terim}, {"suzgecler", h.suzgecler}});
  ojson g{{"terimler", girdi.terimler},
          {"suzgecler", girdi.suzgecler},
          {"haricler", std::move(haricler)},
          {"kapsam", scope_json(girdi.kapsam)},
          {"dil", girdi.dil},
          {"gorunum", ojson{{"tahmin_tavani", girdi.gorunum.tahmin_tavani},
                            {"politika", girdi.gorunum.politika}}}};
  // `gorsel_model` is written as null when there is none, and reads back as an empty optional.
  ojson o{{"diller", ortam.diller},
          {"konusma", ortam.konusma},
          {"yazi", ortam.yazi},
          {"gorsel", ortam.gorsel},
          {"gorsel_model", ortam.gorsel_model ? ojson(*ortam.gorsel_model) : ojson()},
          {"sozluk_surumu", ortam.sozluk_surumu}};
  const ojson record{
      {"surum", kRequestRecordVersion}, {"girdi", std::move(g)}, {"ortam", std::move(o)}};
  // Invalid UTF-8 in a string becomes the replacement character instead of making `dump` throw;
  // such a string does not read back equal to what was given.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::optional<SinavIstegiGirdisi>, std::string> read_request_argument(
    const nlohmann::json* value) {
  // Success with an empty optional, which the caller can tell apart from the error of a malformed
  // request.
  if (value == nullptr || value->is_null()) return std::optional<SinavIstegiGirdisi>();
  SinavIstegiGirdisi girdi;
  CORVAK_TRY(read_value(*value, "istek", girdi));
  return std::optional<SinavIstegiGirdisi>(std::move(girdi));
}

// Null is not treated as absent here: it fails as neither object nor array.
std::expected<AramaKapsamiGirdisi, std::string> read_scope_argument(const nlohmann::json& value) {
  AramaKapsamiGirdisi kapsam;
  CORVAK_TRY(read_value(value, "kapsam", kapsam));
  return kapsam;
}

}  // namespace corvak::sinav
