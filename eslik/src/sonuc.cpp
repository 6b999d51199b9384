/*
 * Reads a receipt from JSON, checks its contents and computes a digest of it. Reading settles only
 * structure and field types; check_receipt applies the limits and the rules between fields, and
 * neither calls the other, so a parsed Sonuc is not yet a checked one. The digest is taken from
 * the parsed values through canonical_receipt_text, not from the body's bytes.
 */
#include "eslik/src/sonuc.h"

#include <unordered_set>

#include "dil_kaydi/unicode.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::eslik {
namespace {

using json = nlohmann::json;

ApiError json_refused(const std::string& why) { return bad_request("JSON okunamadı: " + why); }

std::expected<YeniKlasor, std::string> read_new_folder(const json& v) {
  auto r = StrictRecord::of(v, "struct YeniKlasor");
  if (!r) return std::unexpected(r.error());
  YeniKlasor k;
  CORVAK_TRY_INTO(k.gecici, r->required<std::int64_t>("gecici"));
  CORVAK_TRY_INTO(k.ad, r->required<std::string>("ad"));
  CORVAK_TRY_INTO(k.tus, r->optional<std::uint8_t>("tus"));
  return k;
}

std::expected<KlipSonucu, std::string> read_clip_result(const json& v) {
  auto r = StrictRecord::of(v, "struct KlipSonucu");
  if (!r) return std::unexpected(r.error());
  KlipSonucu k;
  CORVAK_TRY_INTO(k.id, r->required<std::int64_t>("id"));
  const json* durum = r->find("durum");
  if (!durum) return std::unexpected(std::string("missing field `durum`"));
  CORVAK_TRY_INTO(k.durum, read_clip_state(*durum));
  return k;
}

std::expected<Sonuc, std::string> read_sonuc(std::string_view body) {
  auto value = read_strict_json(body);
  if (!value) return std::unexpected(value.error());
  auto r = StrictRecord::of(*value, "struct Sonuc");
  if (!r) return std::unexpected(r.error());
  Sonuc s;
  // This list may be absent and then stays empty, whereas klipler must be present, though it may
  // be an empty list.
  if (const json* y = r->find("yeni_klasorler"))
    CORVAK_TRY_INTO(s.yeni_klasorler, read_strict_list<YeniKlasor>(*y, read_new_folder));
  const json* klipler = r->find("klipler");
  if (!klipler) return std::unexpected(std::string("missing field `klipler`"));
  CORVAK_TRY_INTO(s.klipler, read_strict_list<KlipSonucu>(*klipler, read_clip_result));
  return s;
}

// Counts Unicode scalars, not bytes: "ş" is one although it takes two bytes in UTF-8. A text of
// exactly the limit passes.
bool too_long(std::string_view text, std::size_t limit) {
  return dil_kaydi::unicode::scalar_count(text) > limit;
}

std::string clip_fault(std::int64_t id, std::string_view what) {
  return "klip " + std::to_string(id) + ": " + std::string(what);
}

}  // namespace

std::expected<Sonuc, ApiError> read_receipt_body(std::string_view body) {
  auto read = read_sonuc(body);
  if (!read) return std::unexpected(json_refused(read.error()));
  return std::move(*read);
}

std::expected<void, ApiError> check_receipt(const Sonuc& s) {
  if (s.klipler.size() > kMaxReceiptClips)
    return std::unexpected(
        bad_request("tek sonuçta en çok " + std::to_string(kMaxReceiptClips) + " klip"));
  if (s.yeni_klasorler.size() > kMaxReceiptFolders)
    return std::unexpected(
        bad_request("en çok " + std::to_string(kMaxReceiptFolders) + " yeni klasör"));
  // Filled completely before the clips are checked, because their negative folder ids are looked
  // up in it.
  std::unordered_set<std::int64_t> gecici;
  for (const auto& k : s.yeni_klasorler) {
    // The sign tells a folder new in this receipt from other ids, so zero is refused too. With -1
    // sent twice, the second insert fails and the receipt is refused.
    if (k.gecici >= 0 || !gecici.insert(k.gecici).second)
      return std::unexpected(
          bad_request("yeni klasör kimliği eksi ve tek olmalı: " + std::to_string(k.gecici)));
    // Trimmed for the check only; the receipt keeps the name as it was sent.
    const auto ad = dil_kaydi::unicode::trim_white(k.ad);
    if (ad.empty() || too_long(ad, 200))
      return std::unexpected(bad_request("klasör adı boş ya da çok uzun"));
    if (k.tus && (*k.tus < 1 || *k.tus > 9))
      return std::unexpected(bad_request("raf yuvası 1–9 olmalı"));
  }
  std::unordered_set<std::int64_t> seen;
  seen.reserve(s.klipler.size());
  for (const auto& k : s.klipler) {
    if (!seen.insert(k.id).second)
      return std::unexpected(bad_request("klip " + std::to_string(k.id) + " iki kez"));
    const auto& d = k.durum;
    // A clip may carry a decision or folders, or neither, but not both.
    if (d.karar && !d.klasorler.empty())
      return std::unexpected(bad_request(clip_fault(k.id, "karar ve klasör birlikte olamaz")));
    for (std::int64_t folder : d.klasorler) {
      // Only negative ids are resolved here: with -1 declared, -1 passes and -2 is refused, while
      // zero and above go through without a lookup.
      if (folder < 0 && !gecici.contains(folder))
        return std::unexpected(
            bad_request(clip_fault(k.id, "bilinmeyen yeni klasör " + std::to_string(folder))));
    }
    bool out_of_bounds =
        (d.baslik && too_long(*d.baslik, 200)) || (d.not_ && too_long(*d.not_, 20000));
    // Emptiness is judged on the trimmed tag but length on the untrimmed one, so surrounding white
    // space counts towards the 200, unlike in folder names.
    for (const auto& tag : d.etiketler)
      out_of_bounds =
          out_of_bounds || dil_kaydi::unicode::trim_white(tag).empty() || too_long(tag, 200);
    if (out_of_bounds)
      return std::unexpected(
          bad_request(clip_fault(k.id, "başlık, not ya da etiket sınır dışında")));
    for (const auto& sahne : d.sahneler)
      if (sahne.son_ms <= sahne.bas_ms)
        return std::unexpected(bad_request(clip_fault(k.id, "sahne sonu başından önce")));
  }
  return {};
}

// Written by hand so that the key order stays fixed; any change to this layout changes the digest
// of the same receipt. With both lists empty the text is {"yeni_klasorler":[],"klipler":[]}.
std::string canonical_receipt_text(const Sonuc& s) {
  std::string out = "{\"yeni_klasorler\":[";
  for (std::size_t i = 0; i < s.yeni_klasorler.size(); ++i) {
    const auto& k = s.yeni_klasorler[i];
    if (i) out.push_back(',');
    out += "{\"gecici\":" + std::to_string(k.gecici) + ",\"ad\":";
    write_text(out, k.ad);
    out += ",\"tus\":";
    // A missing slot is written as null rather than left out, so the key is present for each
    // folder.
    out += k.tus ? std::to_string(static_cast<unsigned>(*k.tus)) : std::string("null");
    out.push_back('}');
  }
  out += "],\"klipler\":[";
  for (std::size_t i = 0; i < s.klipler.size(); ++i) {
    if (i) out.push_back(',');
    out += "{\"id\":" + std::to_string(s.klipler[i].id) + ",\"durum\":";
    write_clip_state(out, s.klipler[i].durum);
    out.push_back('}');
  }
  out += "]}";
  return out;
}

// Lists keep their received order in the text, so the same clips in another order give another
// digest.
std::string karma(const Sonuc& s) {
  return hex_encode(sha256(as_bytes(canonical_receipt_text(s))));
}

}  // namespace corvak::eslik
