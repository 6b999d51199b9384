/*
 * Pairs a phone in 42 successful calls: one "bir", twenty pairs of "taahhut" and "acikla", one
 * "son". pairing_request parses the body, takes the state lock and runs the matching handler on
 * the one window, where the running attempt keeps its keys, code and round between calls. The
 * handlers don't call the host or the registry; they return an answer and a follow-up, which is
 * carried out once the lock is released. Malformed or out-of-turn requests leave the attempt as it
 * was, while a proof that doesn't match ends it.
 */
#include "eslik/src/eslesme.h"

#include <openssl/evp.h>

#include "dil_kaydi/unicode.h"
#include "runtime/strict_json.h"
#include "runtime/try.h"

namespace corvak::eslik {
namespace {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

ApiError json_refused(const std::string& why) { return bad_request("JSON okunamadı: " + why); }

// An object by key, or an array with the values in declaration order.
template <std::size_t N>
std::expected<json, ApiError> record_object(std::string_view body,
                                            const std::array<const char*, N>& keys,
                                            std::string_view record) {
  auto value = read_strict_json(body);
  if (!value) return std::unexpected(json_refused(value.error()));
  // The key list gives an array its meaning: with keys "telefon" and "onay", ["a","b"] is read as
  // {"telefon":"a","onay":"b"}. Reordering a list in a reader below changes what such a body says.
  if (value->is_array()) {
    json object = json::object();
    for (std::size_t i = 0; i < value->size() && i < N; ++i) object[keys[i]] = (*value)[i];
    // Checked after the copy, so a short array is refused here with its length and not later as a
    // missing field.
    if (value->size() < N)
      return std::unexpected(json_refused("invalid length " + std::to_string(value->size()) +
                                          ", expected " + std::string(record) + " with " +
                                          std::to_string(N) + " elements"));
    return object;
  }
  if (!value->is_object()) return std::unexpected(json_refused(json_invalid_type(*value, record)));
  return std::move(*value);
}

// Turns the reader's message into the same 400 answer that unreadable JSON gets.
template <typename T>
std::expected<T, ApiError> field(const StrictRecord& r, std::string_view key) {
  auto v = r.required<T>(key);
  if (!v) return std::unexpected(json_refused(v.error()));
  return std::move(*v);
}

// Every refusal built with this leaves the attempt, its round and its code untouched, so the phone
// can still send the step that is due.
ApiError out_of_order(std::string message) { return {std::move(message), "eslesme_hatali", 409}; }

// The lowest bit goes first. Code 6 is binary 110, so rounds 0, 1 and 2 prove 0, 1 and 1, and
// rounds 3 to 19 prove 0.
std::uint8_t code_bit(std::uint32_t code, std::uint8_t round) {
  return static_cast<std::uint8_t>((code >> round) & 1);
}

// The follow-up stays empty: nothing is announced or stored for such a refusal.
PairingStep refused(ApiError e) { return {std::unexpected(std::move(e)), {}}; }

// The attempt of this phone, or "önce birinci adım".
std::expected<PairingAttempt*, ApiError> attempt_of(PairingWindow& w, const std::string& phone_id) {
  // Also turns away a phone whose attempt was replaced by a later "bir", since each attempt gets a
  // fresh id.
  if (!w.attempt || w.attempt->phone_id != phone_id)
    return std::unexpected(out_of_order("önce birinci adım"));
  return &*w.attempt;
}

// A failed attempt: the window stays open for the next one, or closes when
// none is left; either way the page learns what it should show now.
PairingEvent drop_attempt(std::optional<PairingWindow>& window) {
  // Needs an open window. The attempt's destructor wipes its secret, and pointers from attempt_of
  // dangle from here on.
  window->attempt.reset();
  if (window->attempts_left == 0) {
    window.reset();
    return {PairingEvent::Kind::WindowClosed, {}, {}};
  }
  // This code was drawn when the failed attempt began, so the code that attempt was proving is not
  // used again.
  return {PairingEvent::Kind::NewCode, {}, code_text(window->code)};
}

// Frees the key on every return path; OpenSSL accepts null here, so a failed creation needs no
// special case. Don't copy one, or the key is freed twice.
struct EvpKey {
  EVP_PKEY* key = nullptr;
  ~EvpKey() { EVP_PKEY_free(key); }
};
struct EvpCtx {
  EVP_PKEY_CTX* ctx = nullptr;
  ~EvpCtx() { EVP_PKEY_CTX_free(ctx); }
};

}  // namespace

// The unchecked use of r in the four readers leans on record_object returning nothing but an
// object.
std::expected<EslesmeBir, ApiError> read_eslesme_bir(std::string_view body) {
  json object;
  CORVAK_TRY_INTO(object,
                  record_object(body, std::array{"ad", "telefon_acik"}, "struct EslesmeBir"));
  auto r = StrictRecord::of(object, "struct EslesmeBir");
  EslesmeBir out;
  CORVAK_TRY_INTO(out.ad, field<std::string>(*r, "ad"));
  CORVAK_TRY_INTO(out.telefon_acik, field<std::string>(*r, "telefon_acik"));
  return out;
}

std::expected<EslesmeTaahhut, ApiError> read_eslesme_taahhut(std::string_view body) {
  json object;
  CORVAK_TRY_INTO(object, record_object(body, std::array{"telefon", "tur", "taahhut"},
                                        "struct EslesmeTaahhut"));
  auto r = StrictRecord::of(object, "struct EslesmeTaahhut");
  EslesmeTaahhut out;
  CORVAK_TRY_INTO(out.telefon, field<std::string>(*r, "telefon"));
  CORVAK_TRY_INTO(out.tur, field<std::uint8_t>(*r, "tur"));
  CORVAK_TRY_INTO(out.taahhut, field<std::string>(*r, "taahhut"));
  return out;
}

std::expected<EslesmeAcikla, ApiError> read_eslesme_acikla(std::string_view body) {
  json object;
  CORVAK_TRY_INTO(
      object, record_object(body, std::array{"telefon", "tur", "nonce"}, "struct EslesmeAcikla"));
  auto r = StrictRecord::of(object, "struct EslesmeAcikla");
  EslesmeAcikla out;
  CORVAK_TRY_INTO(out.telefon, field<std::string>(*r, "telefon"));
  CORVAK_TRY_INTO(out.tur, field<std::uint8_t>(*r, "tur"));
  CORVAK_TRY_INTO(out.nonce, field<std::string>(*r, "nonce"));
  return out;
}

std::expected<EslesmeSon, ApiError> read_eslesme_son(std::string_view body) {
  json object;
  CORVAK_TRY_INTO(object, record_object(body, std::array{"telefon", "onay"}, "struct EslesmeSon"));
  auto r = StrictRecord::of(object, "struct EslesmeSon");
  EslesmeSon out;
  CORVAK_TRY_INTO(out.telefon, field<std::string>(*r, "telefon"));
  CORVAK_TRY_INTO(out.onay, field<std::string>(*r, "onay"));
  return out;
}

std::expected<Key32, ApiError> decode_hex_key32(std::string_view text, std::string_view label) {
  auto bytes = hex_decode(text);
  // 32 bytes are 64 hex digits. The label only names the value in the error text.
  if (!bytes || bytes->size() != 32)
    return std::unexpected(bad_request(std::string(label) + " 32 bayt onaltılık olmalı"));
  Key32 out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  wipe(*bytes);
  return out;
}

std::expected<std::uint32_t, std::string> random_pairing_code() {
  for (;;) {
    std::array<std::uint8_t, 4> b{};
    CORVAK_TRY(random_fill(b));
    // The mask keeps 20 bits, 0 to 1048575, and values above 999999 are drawn again, about one in
    // 22. Taking a remainder instead would make 0 to 48575 twice as likely as the rest. Every code
    // fits in 20 bits, which is why twenty rounds cover it.
    std::uint32_t value =
        (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]) &
        0xFFFFF;
    if (value <= 999999) return value;
  }
}

std::expected<Key32, std::string> x25519_public(const Key32& secret) {
  EvpKey key{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size())};
  Key32 out{};
  std::size_t len = out.size();
  if (!key.key || EVP_PKEY_get_raw_public_key(key.key, out.data(), &len) != 1 || len != 32)
    return std::unexpected(std::string("X25519 anahtarı yapılamadı"));
  return out;
}

// Both sides reach the same value, each from its own secret and the other's public key. It is used
// here only as an HMAC key, for the confirmations and the phone's lasting key.
std::expected<Key32, std::string> x25519_shared(const Key32& secret, const Key32& peer_public) {
  EvpKey own{EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size())};
  EvpKey peer{EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer_public.data(),
                                          peer_public.size())};
  if (!own.key || !peer.key) return std::unexpected(std::string("açık anahtar geçersiz"));
  EvpCtx ctx{EVP_PKEY_CTX_new(own.key, nullptr)};
  Key32 out{};
  std::size_t len = out.size();
  // OpenSSL refuses an all-zero result itself; the check below keeps that true.
  if (!ctx.ctx || EVP_PKEY_derive_init(ctx.ctx) != 1 ||
      EVP_PKEY_derive_set_peer(ctx.ctx, peer.key) != 1 ||
      EVP_PKEY_derive(ctx.ctx, out.data(), &len) != 1 || len != 32)
    return std::unexpected(std::string("açık anahtar geçersiz"));
  Key32 zero{};
  if (same_bytes(out, zero)) return std::unexpected(std::string("açık anahtar geçersiz"));
  return out;
}

// The nonce is the HMAC key, so the bit stays hidden until the nonce is revealed; with it, the
// other side recomputes the value for the bit it expects. The committing side's key comes first,
// so a Mac commitment sent back doesn't pass as the phone's.
Key32 round_commitment(const std::array<std::uint8_t, 16>& nonce, const Key32& own_public,
                       const Key32& other_public, std::uint8_t round, std::uint8_t bit) {
  const std::uint8_t r[1] = {round}, b[1] = {bit};
  return hmac_parts(nonce, {as_bytes(kRoundLabel), own_public, other_public, r, b});
}

namespace {
// Highest byte first, whatever the machine: 123456 is 0x0001E240 and gives 00 01 E2 40. Both sides
// must feed the HMAC the same bytes.
std::array<std::uint8_t, 4> code_bytes(std::uint32_t code) {
  return {static_cast<std::uint8_t>(code >> 24), static_cast<std::uint8_t>(code >> 16),
          static_cast<std::uint8_t>(code >> 8), static_cast<std::uint8_t>(code)};
}
}  // namespace

// The keys go in as phone, then Mac, in both confirmations, unlike the own-then-other order of
// round_commitment. Only the label constant tells the two confirmations apart.
Key32 phone_confirmation(const Key32& shared, const Key32& phone_public, const Key32& mac_public,
                         std::uint32_t code) {
  auto c = code_bytes(code);
  return hmac_parts(shared, {as_bytes(kPhoneConfirmLabel), phone_public, mac_public, c});
}

Key32 mac_confirmation(const Key32& shared, const Key32& phone_public, const Key32& mac_public,
                       std::uint32_t code) {
  auto c = code_bytes(code);
  return hmac_parts(shared, {as_bytes(kMacConfirmLabel), phone_public, mac_public, c});
}

// The code plays no part here. The result is stored as the phone's anahtar, with which its later
// requests are signed.
Key32 phone_key(const Key32& shared, const Key32& phone_public, const Key32& mac_public) {
  return hmac_parts(shared, {as_bytes(kPhoneKeyLabel), phone_public, mac_public});
}

PairingStep pair_begin(std::optional<PairingWindow>& window, const EslesmeBir& request,
                       std::uint64_t now) {
  // The limit counts Unicode characters of the trimmed name, not bytes, and the trimmed form is
  // the one kept.
  const std::string_view name = dil_kaydi::unicode::trim_white(request.ad);
  const std::size_t length = dil_kaydi::unicode::scalar_count(name);
  if (length < 1 || length > 64) return refused(bad_request("telefon adı 1–64 karakter olmalı"));
  auto phone_public = decode_hex_key32(request.telefon_acik, "telefon anahtarı");
  if (!phone_public) return refused(phone_public.error());
  auto open = check_pairing_window(window, now);
  if (!open) return refused(open.error());
  PairingWindow& w = **open;
  // drop_attempt closes a window that has none left, so a window met here with zero normally still
  // has its last attempt running; closing it ends that attempt too.
  if (w.attempts_left == 0) {
    window.reset();
    return refused({"bu pencerede çok deneme yapıldı", "cok_deneme", 429});
  }
  // A new key pair for each attempt. The secret is needed only until the shared value exists, so
  // it is wiped before that result is even looked at.
  Key32 secret{};
  if (auto r = random_fill(secret); !r) return refused(internal_error(r.error()));
  auto mac_public = x25519_public(secret);
  if (!mac_public) {
    wipe(secret);
    return refused(internal_error(mac_public.error()));
  }
  auto shared = x25519_shared(secret, *phone_public);
  wipe(secret);
  // Nothing changed: a bad key uses up no attempt and keeps the code.
  if (!shared) return refused(bad_request("açık anahtar geçersiz"));
  // Everything that can fail is drawn before the window changes, so a failing random source costs
  // no attempt either.
  auto next_code = random_pairing_code();
  auto id = random_bytes16();
  if (!next_code || !id) {
    wipe(*shared);
    return refused(internal_error(kNoRandom));
  }
  PairingAttempt attempt;
  attempt.phone_id = hex_encode(*id);
  attempt.name = std::string(name);
  attempt.mac_public = *mac_public;
  attempt.phone_public = *phone_public;
  attempt.shared_secret = *shared;
  wipe(*shared);
  // The attempt takes the window's current code and the window moves on to the next. With three
  // attempts left and code 111111, the attempt proves 111111 while the window holds two attempts
  // and, say, 222222, which drop_attempt announces if this one fails. A "bir" during a running
  // attempt replaces it and costs another.
  attempt.code = w.code;
  w.attempts_left -= 1;
  w.code = *next_code;
  // PairingAttempt declares its copies, so it has no move: this copies, and the local one wipes
  // its own secret when it goes out of scope.
  w.attempt = std::move(attempt);
  ojson answer;
  answer["telefon"] = w.attempt->phone_id;
  answer["mac_acik"] = hex_encode(w.attempt->mac_public);
  return {std::move(answer),
          {{{PairingEvent::Kind::AttemptStarted, std::string(name), {}}}, std::nullopt}};
}

PairingStep pair_commit(std::optional<PairingWindow>& window, const EslesmeTaahhut& request,
                        std::uint64_t now) {
  auto commitment = decode_hex_key32(request.taahhut, "taahhüt");
  if (!commitment) return refused(commitment.error());
  auto open = check_pairing_window(window, now);
  if (!open) return refused(open.error());
  auto attempt = attempt_of(**open, request.telefon);
  if (!attempt) return refused(attempt.error());
  PairingAttempt& a = **attempt;
  // At round 20 all bits are proven and only "son" may follow. A commitment that is pending can't
  // be replaced, so the phone is bound to its bit before it sees the Mac's commitment.
  if (request.tur != a.round || a.round >= 20 || a.commitment_pending)
    return refused(out_of_order("tur sırası bozuk"));
  std::array<std::uint8_t, 16> nonce{};
  if (auto r = random_fill(nonce); !r) return refused(internal_error(r.error()));
  // Made over the Mac's key first, as its own side; the nonce that opens it leaves only in
  // pair_reveal.
  const Key32 mac_commitment =
      round_commitment(nonce, a.mac_public, a.phone_public, a.round, code_bit(a.code, a.round));
  // Stored only after the nonce was drawn, so on failure the phone can send the same round again.
  a.phone_commitment = *commitment;
  a.mac_nonce = nonce;
  a.commitment_pending = true;
  wipe(nonce);
  return {ojson{{"taahhut", hex_encode(mac_commitment)}}, {}};
}

PairingStep pair_reveal(std::optional<PairingWindow>& window, const EslesmeAcikla& request,
                        std::uint64_t now) {
  auto nonce_bytes = hex_decode(request.nonce);
  if (!nonce_bytes || nonce_bytes->size() != 16)
    return refused(bad_request("nonce 16 bayt olmalı"));
  std::array<std::uint8_t, 16> phone_nonce{};
  std::copy(nonce_bytes->begin(), nonce_bytes->end(), phone_nonce.begin());
  auto open = check_pairing_window(window, now);
  if (!open) return refused(open.error());
  auto attempt = attempt_of(**open, request.telefon);
  if (!attempt) return refused(attempt.error());
  PairingAttempt& a = **attempt;
  if (!a.commitment_pending) return refused(out_of_order("önce taahhüt"));
  if (request.tur != a.round) return refused(out_of_order("tur sırası bozuk"));
  // The same formula with the phone as own side. It matches only if the phone committed to this
  // round's bit of the code.
  const Key32 expected = round_commitment(phone_nonce, a.phone_public, a.mac_public, a.round,
                                          code_bit(a.code, a.round));
  // The Mac's nonce goes out only after the phone's bit proved right. A phone that guesses is
  // stopped at its first wrong bit, and that code is then dropped.
  if (same_bytes(expected, a.phone_commitment)) {
    a.round += 1;
    a.commitment_pending = false;
    return {ojson{{"nonce", hex_encode(a.mac_nonce)}}, {}};
  }
  // Only this mismatch uses up the attempt; the refusals above leave it running. Nothing may touch
  // a after this call.
  PairingEvent event = drop_attempt(window);
  return {std::unexpected(ApiError{"girilen kod Mac'teki kodla tutmadı", "kod_tutmadi", 403}),
          {{event}, std::nullopt}};
}

PairingStep pair_finish(std::optional<PairingWindow>& window, const EslesmeSon& request,
                        std::uint64_t now) {
  auto onay = decode_hex_key32(request.onay, "onay");
  if (!onay) return refused(onay.error());
  auto open = check_pairing_window(window, now);
  if (!open) return refused(open.error());
  auto attempt = attempt_of(**open, request.telefon);
  if (!attempt) return refused(attempt.error());
  PairingAttempt& a = **attempt;
  // round counts finished rounds, so 20 means that bits 0 to 19 have all matched.
  if (a.round != 20) return refused(out_of_order("turlar bitmedi"));
  const Key32 expected = phone_confirmation(a.shared_secret, a.phone_public, a.mac_public, a.code);
  if (!same_bytes(expected, *onay)) {
    PairingEvent event = drop_attempt(window);
    return {std::unexpected(ApiError{"telefonun onayı tutmadı", "eslesme_hatali", 403}),
            {{event}, std::nullopt}};
  }
  // The answer and the phone's record are made before the reset, because a lives inside the window
  // and its secret is wiped with it.
  const Key32 mac_onay = mac_confirmation(a.shared_secret, a.phone_public, a.mac_public, a.code);
  PairedPhone phone{a.phone_id, a.name, phone_key(a.shared_secret, a.phone_public, a.mac_public)};
  window.reset();
  return {ojson{{"onay", hex_encode(mac_onay)}}, {{}, std::move(phone)}};
}

std::expected<ojson, ApiError> pairing_request(CompanionContext& context, std::string_view step,
                                               std::string_view body) {
  // Read once, before any wait for the lock, so time spent waiting doesn't count against the
  // window.
  const std::uint64_t now = context.clock();
  // Stands as the answer when step matches none of the four names.
  PairingStep result{std::unexpected(ApiError{"böyle bir uç yok", "yok", 404}), {}};
  // The body is parsed before the lock is taken, and the guard ends with the lambda, so the host
  // and registry calls below run without the lock.
  auto run = [&](auto read, auto handler) {
    auto request = read(body);
    if (!request) {
      result.answer = std::unexpected(request.error());
      return;
    }
    auto state = lock_companion_state(context);
    if (!state) {
      result.answer = std::unexpected(state.error());
      return;
    }
    result = handler((*state)->pairing, *request, now);
  };
  if (step == "bir")
    run(read_eslesme_bir, pair_begin);
  else if (step == "taahhut")
    run(read_eslesme_taahhut, pair_commit);
  else if (step == "acikla")
    run(read_eslesme_acikla, pair_reveal);
  else if (step == "son")
    run(read_eslesme_son, pair_finish);

  for (const auto& event : result.after.events) context.host->pairing_event(event);
  if (result.after.save) {
    PairedPhone& phone = *result.after.save;
    auto saved = context.registry->save_phone(phone);
    // Wiped before the result is looked at, so neither path leaves the key in this copy.
    wipe(phone.anahtar);
    // The window is already closed by now: if storing fails, the phone gets this error in place of
    // the Mac's confirmation and pairing needs a new window.
    if (!saved) return std::unexpected(internal_error("anahtar saklanamadı: " + saved.error()));
    context.log("eşlik: telefon eşleşti (" + phone.ad + ")");
    context.host->phone_paired(phone.ad);
  }
  return std::move(result.answer);
}

// Touches only the registry; an open pairing window stays as it is.
std::expected<ojson, ApiError> forget_paired_phone(CompanionContext& context,
                                                   const PairedPhone& phone) {
  if (auto r = context.registry->forget_phone(phone.id); !r)
    return std::unexpected(internal_error(r.error()));
  return ojson::object();
}

}  // namespace corvak::eslik
