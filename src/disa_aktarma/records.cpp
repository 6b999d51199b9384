/*
 * Turns export rules and plans into JSON and back. Each reader wraps its value in a FieldSet,
 * pulls the fields out one by one and stops at the first error, so a caller gets a complete record
 * or a text saying what was wrong. read_export_plan_json builds on read_plan, which builds on
 * read_plan_item. The writers leave out optional fields that hold their default, and the readers
 * fill those back in. Two path helpers at the end derive targets and source folders from plan
 * items.
 */
#include "disa_aktarma/records.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "disa_aktarma/record_fields.h"
#include "runtime/strict_json.h"

namespace corvak::disa_aktarma {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// The order is part of the format: a record given as an array is matched to these keys by
// position. Four values fill folder_tokens to mode and leave the last three absent, which
// read_export_rules accepts. A new key belongs at the end, or older arrays would be read into the
// wrong fields.
constexpr std::array kRulesKeys = {
    "folder_tokens",       "name_template",      "prefix", "mode", "kova_adlari",
    "kamera_onizlemeleri", "yan_dosyalari_getir"};
// The last two may be absent, so an array of seven values is still a full item.
constexpr std::array kItemKeys = {"file_id",     "old_path", "dir",       "new_name",    "size",
                                  "numaralandi", "ek",       "yan_dosya", "yalniz_kopya"};
constexpr std::array kPlanKeys = {
    "items",           "dirs",         "total_bytes",           "klip_sayisi",      "mode",
    "duplicates",      "ulasilamayan", "ulasilamayan_birimler", "kaynakta_kalacak", "proje_klasoru",
    "yan_dosya_hatasi"};
constexpr std::array kIsPlaniKeys = {"plan", "klasorler"};

// One value that is not text refuses the whole map.
ReadResult<std::map<std::string, std::string>> text_map(const json& v) {
  if (!v.is_object()) return std::unexpected(app::invalid_type_text(v, "a map"));
  std::map<std::string, std::string> out;
  for (const auto& [k, value] : v.items()) {
    auto text = field_value<std::string>(value);
    if (!text) return std::unexpected(std::move(text).error());
    out.emplace(k, std::move(*text));
  }
  return out;
}

// A key that reads in full as a decimal integer, with an optional "-".
std::optional<std::int64_t> decimal_id(std::string_view key) {
  std::int64_t id = 0;
  const char* end = key.data() + key.size();
  if (key.empty() || key == "-") return std::nullopt;
  auto [ptr, ec] = std::from_chars(key.data(), end, id);
  // The whole key must be used up: 12 reads as 12, while 12a stops at the a and is refused. A
  // number too large for 64 bits is refused through ec.
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return id;
}

// JSON object keys are text, so the ids have to be read back from it.
ReadResult<FolderNamesById> folder_names_map(const json& v) {
  if (!v.is_object()) return std::unexpected(app::invalid_type_text(v, "a map"));
  FolderNamesById out;
  for (const auto& [k, value] : v.items()) {
    const auto id = decimal_id(k);
    if (!id) return std::unexpected("invalid value: string " + json(k).dump() + ", expected i64");
    auto text = field_value<std::string>(value);
    if (!text) return std::unexpected(std::move(text).error());
    // Keys 07 and 7 name the same id; the later one in the object's order replaces the earlier.
    out[*id] = std::move(*text);
  }
  return out;
}

// Reads each element with the given record reader. The first bad element ends the reading, so a
// shortened list is never returned.
template <typename T>
ReadResult<std::vector<T>> record_list(const json& v, ReadResult<T> (*read_one)(const json&)) {
  if (!v.is_array()) return std::unexpected(app::invalid_type_text(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    auto one = read_one(element);
    if (!one) return std::unexpected(std::move(one).error());
    out.push_back(std::move(*one));
  }
  return out;
}

}  // namespace

ReadResult<Rules> read_export_rules(const json& value) {
  auto fields = FieldSet::of(value, kRulesKeys, "struct Rules");
  if (!fields) return std::unexpected(std::move(fields).error());
  Rules r;
  CORVAK_TRY_INTO(r.folder_tokens, fields->required<std::vector<std::string>>("folder_tokens"));
  CORVAK_TRY_INTO(r.name_template, fields->required<std::string>("name_template"));
  CORVAK_TRY_INTO(r.prefix, fields->required<std::string>("prefix"));
  CORVAK_TRY_INTO(r.mode, fields->required<std::string>("mode"));
  // A missing map leaves kova_adlari empty, but a null is refused, because text_map accepts
  // nothing except an object.
  if (const json* names = fields->find("kova_adlari")) {
    CORVAK_TRY_INTO(r.kova_adlari, text_map(*names));
  }
  CORVAK_TRY_INTO(r.kamera_onizlemeleri, fields->or_default<bool>("kamera_onizlemeleri", false));
  CORVAK_TRY_INTO(r.yan_dosyalari_getir, fields->or_default<bool>("yan_dosyalari_getir", false));
  return r;
}

ReadResult<PlanItem> read_plan_item(const json& value) {
  auto fields = FieldSet::of(value, kItemKeys, "struct PlanItem");
  if (!fields) return std::unexpected(std::move(fields).error());
  PlanItem item;
  CORVAK_TRY_INTO(item.file_id, fields->required<std::int64_t>("file_id"));
  CORVAK_TRY_INTO(item.old_path, fields->required<std::string>("old_path"));
  CORVAK_TRY_INTO(item.dir, fields->required<std::string>("dir"));
  CORVAK_TRY_INTO(item.new_name, fields->required<std::string>("new_name"));
  CORVAK_TRY_INTO(item.size, fields->required<std::int64_t>("size"));
  CORVAK_TRY_INTO(item.numaralandi, fields->required<bool>("numaralandi"));
  CORVAK_TRY_INTO(item.ek, fields->required<bool>("ek"));
  CORVAK_TRY_INTO(item.yan_dosya, fields->optional<std::string>("yan_dosya"));
  // Items written without this key read as false, which matches plan_item_answer_json leaving a
  // false out.
  CORVAK_TRY_INTO(item.yalniz_kopya, fields->or_default<bool>("yalniz_kopya", false));
  return item;
}

ReadResult<Plan> read_plan(const json& value) {
  auto fields = FieldSet::of(value, kPlanKeys, "struct Plan");
  if (!fields) return std::unexpected(std::move(fields).error());
  Plan plan;
  {
    // Items go through read_plan_item and not through the general field decoder, so the missing
    // key has to be reported by hand here.
    const json* items = fields->find("items");
    if (!items) return std::unexpected(missing_field_text("items"));
    CORVAK_TRY_INTO(plan.items, record_list<PlanItem>(*items, &read_plan_item));
  }
  using Texts = std::vector<std::string>;
  CORVAK_TRY_INTO(plan.dirs, fields->required<Texts>("dirs"));
  CORVAK_TRY_INTO(plan.total_bytes, fields->required<std::int64_t>("total_bytes"));
  CORVAK_TRY_INTO(plan.klip_sayisi, fields->required<std::uint64_t>("klip_sayisi"));
  CORVAK_TRY_INTO(plan.mode, fields->required<std::string>("mode"));
  CORVAK_TRY_INTO(plan.duplicates, fields->required<Texts>("duplicates"));
  CORVAK_TRY_INTO(plan.ulasilamayan, fields->required<Texts>("ulasilamayan"));
  CORVAK_TRY_INTO(plan.ulasilamayan_birimler, fields->required<Texts>("ulasilamayan_birimler"));
  CORVAK_TRY_INTO(plan.kaynakta_kalacak, fields->required<std::uint64_t>("kaynakta_kalacak"));
  // This field and the next are the two a plan may lack; any other missing key refuses it.
  CORVAK_TRY_INTO(plan.proje_klasoru, fields->or_default<std::string>("proje_klasoru", ""));
  CORVAK_TRY_INTO(plan.yan_dosya_hatasi, fields->optional<std::string>("yan_dosya_hatasi"));
  return plan;
}

// Both parts are required. A plan without its klasorler is refused, even if the map would have
// been empty.
ReadResult<IsPlani> read_export_plan_json(const json& value) {
  auto fields = FieldSet::of(value, kIsPlaniKeys, "struct IsPlani");
  if (!fields) return std::unexpected(std::move(fields).error());
  IsPlani out;
  const json* plan = fields->find("plan");
  if (!plan) return std::unexpected(missing_field_text("plan"));
  CORVAK_TRY_INTO(out.plan, read_plan(*plan));
  const json* folders = fields->find("klasorler");
  if (!folders) return std::unexpected(missing_field_text("klasorler"));
  CORVAK_TRY_INTO(out.klasorler, folder_names_map(*folders));
  return out;
}

// Strict reading has to come first: once the text is a parsed value, a repeated key can no longer
// be seen.
ReadResult<Rules> read_export_rules_text(std::string_view text) {
  auto value = read_strict_json(text);
  if (!value) return std::unexpected(std::move(value).error());
  return read_export_rules(*value);
}

ReadResult<IsPlani> read_export_plan_text(std::string_view text) {
  auto value = read_strict_json(text);
  if (!value) return std::unexpected(std::move(value).error());
  return read_export_plan_json(*value);
}

// Reading the result with read_export_rules gives equal rules again, since a switch left out reads
// as false.
json rules_json(const Rules& rules) {
  json out = {{"folder_tokens", rules.folder_tokens},
              {"name_template", rules.name_template},
              {"prefix", rules.prefix},
              {"mode", rules.mode},
              {"kova_adlari", json::object()}};
  for (const auto& [k, v] : rules.kova_adlari) out["kova_adlari"][k] = v;
  if (rules.kamera_onizlemeleri) out["kamera_onizlemeleri"] = true;
  if (rules.yan_dosyalari_getir) out["yan_dosyalari_getir"] = true;
  return out;
}

ojson plan_item_answer_json(const PlanItem& item) {
  ojson out;
  out["file_id"] = item.file_id;
  out["old_path"] = item.old_path;
  out["dir"] = item.dir;
  out["new_name"] = item.new_name;
  out["size"] = item.size;
  out["numaralandi"] = item.numaralandi;
  out["ek"] = item.ek;
  // Left out rather than written as null, so the key's presence alone tells that the item has a
  // yan_dosya.
  if (item.yan_dosya) out["yan_dosya"] = *item.yan_dosya;
  if (item.yalniz_kopya) out["yalniz_kopya"] = true;
  return out;
}

// The statements' order is the order of the keys in the answer, because ordered_json keeps them as
// inserted.
ojson plan_answer_json(const Plan& plan) {
  ojson out;
  out["items"] = ojson::array();
  for (const auto& item : plan.items) out["items"].push_back(plan_item_answer_json(item));
  out["dirs"] = plan.dirs;
  out["total_bytes"] = plan.total_bytes;
  out["klip_sayisi"] = plan.klip_sayisi;
  out["mode"] = plan.mode;
  out["duplicates"] = plan.duplicates;
  out["ulasilamayan"] = plan.ulasilamayan;
  out["ulasilamayan_birimler"] = plan.ulasilamayan_birimler;
  out["kaynakta_kalacak"] = plan.kaynakta_kalacak;
  out["proje_klasoru"] = plan.proje_klasoru;
  if (plan.yan_dosya_hatasi) out["yan_dosya_hatasi"] = *plan.yan_dosya_hatasi;
  return out;
}

// Errors come back as a value: the JSON library throws on text it cannot encode, and the catch
// below turns that into the message.
ReadResult<json> export_plan_json(const Plan& plan, const FolderNamesById& klasorler) {
  // Through text, so the nested objects come out sorted as well; a text that
  // is not valid UTF-8 cannot be written and the caller journals nothing.
  try {
    json out;
    out["plan"] = json::parse(plan_answer_json(plan).dump());
    out["klasorler"] = json::object();
    // These names have not been through a dump yet, unlike the plan. The dump after the loop is
    // made for its exception alone: bad text in a name then fails here and not later, when the
    // caller writes the value.
    for (const auto& [id, names] : klasorler) out["klasorler"][std::to_string(id)] = names;
    (void)out.dump();
    return out;
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// dir and new_name must be relative. Joining an absolute path with the / operator drops what stood
// before it, and the target would no longer lie under root.
std::filesystem::path planned_target_path(const std::filesystem::path& root, const PlanItem& item) {
  std::filesystem::path out = root;
  if (!item.dir.empty()) out /= item.dir;
  return out / item.new_name;
}

std::vector<std::filesystem::path> plan_source_folders(const std::vector<PlanItem>& items) {
  std::vector<std::filesystem::path> out;
  for (const auto& item : items) {
    const std::filesystem::path source(item.old_path);
    // A bare file name has no parent, and the root directory is its own parent; neither names a
    // folder a clip lies in.
    if (!source.has_parent_path() || source.parent_path() == source) continue;
    out.push_back(source.parent_path());
  }
  // std::filesystem::path compares component by component.
  std::ranges::sort(out);
  // unique removes neighbours only, so the sort must come first. Sources /b/2, /a/1 and /b/3 give
  // /b, /a, /b, then sorted /a, /b, /b, and in the end /a, /b.
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace corvak::disa_aktarma
