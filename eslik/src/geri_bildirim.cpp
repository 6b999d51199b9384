/*
 * Takes in a phone's problem report in three stages: read_problem_report turns the JSON into a
 * record, check_problem_report tests its limits, and receive_problem_report passes it to the host
 * under the phone's name. The first failure ends the path, so the host sees only reports that
 * passed both stages. The shared state and its lock aren't used.
 */
#include "eslik/src/geri_bildirim.h"

#include "dil_kaydi/unicode.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::eslik {
namespace {

ApiError json_refused(const std::string& why) { return bad_request("JSON okunamadı: " + why); }

}  // namespace

std::expected<GeriBildirim, ApiError> read_problem_report(std::string_view body) {
  auto value = read_strict_json(body);
  if (!value) return std::unexpected(json_refused(value.error()));
  auto r = StrictRecord::of(*value, "struct GeriBildirim");
  if (!r) return std::unexpected(json_refused(r.error()));
  GeriBildirim out;
  // Stores a value that was read, or returns the refusal; an empty result means the field was
  // fine.
  auto take = [](auto read, auto& target) -> std::optional<ApiError> {
    if (!read) return json_refused(read.error());
    target = std::move(*read);
    return std::nullopt;
  };
  std::optional<std::string> paket;
  // The whole list is evaluated before the loop starts, so all fields are read even if the first
  // is bad. The error reported is the first in list order: with kimlik and metin both missing, the
  // answer names kimlik.
  for (auto fault : {take(r->or_default<std::string>("uygulama", {}), out.uygulama),
                     take(r->required<std::string>("kimlik"), out.kimlik),
                     take(r->required<std::int64_t>("zaman"), out.zaman),
                     take(r->required<std::string>("metin"), out.metin),
                     take(r->or_default<std::string>("cihaz", {}), out.cihaz),
                     take(r->optional<std::string>("paket"), out.paket)}) {
    if (fault) return std::unexpected(*fault);
  }
  return out;
}

std::expected<void, ApiError> check_problem_report(const GeriBildirim& report) {
  // Trimmed only for measuring, so a text of nothing but white space counts as empty; the report
  // itself stays as sent.
  const auto metin = dil_kaydi::unicode::trim_white(report.metin);
  if (metin.empty() || dil_kaydi::unicode::scalar_count(metin) > 20000)
    return std::unexpected(bad_request("bildirim metni boş ya da çok uzun"));
  // With these ASCII characters alone, 64 bytes are also 64 characters.
  const bool kimlik_ok = !report.kimlik.empty() && report.kimlik.size() <= 64 &&
                         std::ranges::all_of(report.kimlik, [](char c) {
                           return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                  (c >= '0' && c <= '9') || c == '-';
                         });
  if (!kimlik_ok) return std::unexpected(bad_request("bildirim kimliği geçersiz"));
  // Both may be empty, which is also their default when the phone leaves them out.
  if (dil_kaydi::unicode::scalar_count(report.uygulama) > 200 ||
      dil_kaydi::unicode::scalar_count(report.cihaz) > 200)
    return std::unexpected(bad_request("uygulama ya da cihaz adı çok uzun"));
  return {};
}

std::expected<nlohmann::ordered_json, ApiError> receive_problem_report(CompanionContext& context,
                                                                       const PairedPhone& phone,
                                                                       std::string_view body) {
  auto report = read_problem_report(body);
  if (!report) return std::unexpected(report.error());
  CORVAK_TRY(check_problem_report(*report));
  // A report the host couldn't file becomes an internal error, so the phone gets the empty object
  // only once it was taken.
  if (auto filed = context.host->problem_report(phone.ad, *report); !filed)
    return std::unexpected(internal_error(filed.error()));
  return nlohmann::ordered_json::object();
}

}  // namespace corvak::eslik
