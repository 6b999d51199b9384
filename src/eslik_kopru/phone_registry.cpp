/*
 * Keeps the paired phones as JSON text in a secret store and as a guarded list in memory. The list
 * is filled once at load; lookups then read memory only, while saving and forgetting copy the
 * list, change the copy and pass it to replace, which writes the store before it swaps the list.
 */
#include "eslik_kopru/phone_registry.h"

#include <algorithm>
#include <mutex>

#include <nlohmann/json.hpp>

#include "runtime/fill.h"
#include "runtime/log.h"
#include "runtime/strict_json.h"

namespace corvak::eslik_kopru {
namespace {

// Guards g_store, which is created on first use and can be exchanged at run time.
std::mutex g_store_mutex;
std::shared_ptr<SecretStore> g_store;

std::optional<eslik::PairedPhone> phone_of(const std::string& id, const std::string& ad,
                                           const std::string& hex) {
  auto bytes = eslik::hex_decode(hex);
  // std::copy does not check the room in the target, so the length test has to come first.
  if (!bytes || bytes->size() != 32) return std::nullopt;
  eslik::PairedPhone phone{id, ad, {}};
  std::copy(bytes->begin(), bytes->end(), phone.anahtar.begin());
  // The decoded buffer is a second copy of the key, so it is wiped before it is released.
  eslik::wipe(*bytes);
  return phone;
}

}  // namespace

std::shared_ptr<SecretStore> paired_phone_secret_store() {
  std::lock_guard lock(g_store_mutex);
  if (!g_store)
    g_store = libsecret_store(std::string(kPhoneSecretSchema), std::string(kPhoneSecretAccount),
                              "Corvak Go telefonları");
  return g_store;
}

// Setting null makes the next paired_phone_secret_store call create the libsecret store again.
// Registries already built keep the store they were given.
void set_paired_phone_secret_store(std::shared_ptr<SecretStore> store) {
  std::lock_guard lock(g_store_mutex);
  g_store = std::move(store);
}

std::string paired_phones_text(const std::vector<eslik::PairedPhone>& phones) {
  // ordered_json keeps the fields as id, ad, anahtar; the plain json type would sort them by name.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& p : phones)
    list.push_back({{"id", p.id}, {"ad", p.ad}, {"anahtar", eslik::hex_encode(p.anahtar)}});
  return list.dump();
}

// A record with a wrong shape discards the whole text, while one whose key does not decode to 32
// bytes is dropped alone.
std::optional<std::vector<eslik::PairedPhone>> parse_paired_phones(std::string_view text) {
  auto value = parse_strict_json(text);
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<eslik::PairedPhone> phones;
  for (const auto& record : *value) {
    std::string id, ad, hex;
    // A record may also be an array in the fixed order id, ad, anahtar, though paired_phones_text
    // writes objects.
    if (record.is_array()) {
      if (record.size() != 3 || !record[0].is_string() || !record[1].is_string() ||
          !record[2].is_string())
        return std::nullopt;
      id = record[0].get<std::string>();
      ad = record[1].get<std::string>();
      hex = record[2].get<std::string>();
    } else {
      auto fields = StrictRecord::of(record, "Kayit");
      if (!fields) return std::nullopt;
      auto i = fields->required<std::string>("id");
      auto a = fields->required<std::string>("ad");
      auto k = fields->required<std::string>("anahtar");
      if (!i || !a || !k) return std::nullopt;
      id = std::move(*i);
      ad = std::move(*a);
      hex = std::move(*k);
    }
    if (auto phone = phone_of(id, ad, hex)) phones.push_back(std::move(*phone));
  }
  return phones;
}

std::expected<void, std::string> write_paired_phones(
    SecretStore& store, const std::vector<eslik::PairedPhone>& phones) {
  return store.write(paired_phones_text(phones));
}

std::shared_ptr<PairedPhoneRegistry> load_paired_phones(std::shared_ptr<SecretStore> store) {
  std::vector<eslik::PairedPhone> phones;
  if (auto item = store->read(); !item) {
    write_log_line(kLogWarning, fill_in("iPhone anahtarları okunamadı: {}", item.error()));
  } else if (*item) {
    if (auto parsed = parse_paired_phones(**item)) phones = std::move(*parsed);
  }
  return std::make_shared<PairedPhoneRegistry>(std::move(store), std::move(phones));
}

// A failed write leaves the list in memory as it was. The caller took the guard before copying the
// list, so two changes at once cannot both start from the same old list and lose one of them.
std::expected<void, std::string> PairedPhoneRegistry::replace(
    std::vector<eslik::PairedPhone> next, Guarded<std::vector<eslik::PairedPhone>>::Guard& held) {
  if (auto written = write_paired_phones(*store_, next); !written) return written;
  *held = std::move(next);
  return {};
}

std::expected<void, std::string> PairedPhoneRegistry::save_phone(const eslik::PairedPhone& phone) {
  auto held = phones_.lock();
  if (!held) return std::unexpected(held.error());
  std::vector<eslik::PairedPhone> next = **held;
  // Saving a known id replaces its record and moves it to the end of the list.
  std::erase_if(next, [&](const eslik::PairedPhone& p) { return p.id == phone.id; });
  next.push_back(phone);
  return replace(std::move(next), *held);
}

std::optional<eslik::PairedPhone> PairedPhoneRegistry::find_phone(const std::string& id) {
  auto held = phones_.lock();
  if (!held) return std::nullopt;
  for (const auto& p : **held)
    if (p.id == id) return p;
  return std::nullopt;
}

std::expected<void, std::string> PairedPhoneRegistry::forget_phone(const std::string& id) {
  auto held = phones_.lock();
  if (!held) return std::unexpected(held.error());
  std::vector<eslik::PairedPhone> next = **held;
  // An unknown id removes nothing, yet the list is still written and the result of that write
  // returned.
  std::erase_if(next, [&](const eslik::PairedPhone& p) { return p.id == id; });
  return replace(std::move(next), *held);
}

std::vector<eslik::PairedPhone> PairedPhoneRegistry::list_phones() {
  auto held = phones_.lock();
  if (!held) return {};
  return **held;
}

}  // namespace corvak::eslik_kopru
