#pragma once
// The Mac's list of paired phones: one Secret Service item holding the whole
// list as JSON, and the same list in memory behind a lock. Every change is
// written to the item before the list in memory changes.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eslik/src/arayuz.h"
#include "platform/secret_store.h"
#include "runtime/guarded.h"

namespace corvak::eslik_kopru {

inline constexpr std::string_view kPhoneSecretSchema = "com.nalvoworks.corvak.eslik.v1";
inline constexpr std::string_view kPhoneSecretAccount = "telefonlar";
// Pairing is refused with this where no Secret Service can keep the keys.
inline constexpr std::string_view kNoSecretService = "anahtar_zinciri_yok";

// The process's store of the paired phones' item (libsecret unless a test
// put another in its place).
std::shared_ptr<SecretStore> paired_phone_secret_store();
void set_paired_phone_secret_store(std::shared_ptr<SecretStore> store);

// The item's text: a compact array of {"id","ad","anahtar"} in list order.
std::string paired_phones_text(const std::vector<eslik::PairedPhone>& phones);
// None when the text is not such a list; a record whose key is not 64
// hexadecimal digits is skipped.
std::optional<std::vector<eslik::PairedPhone>> parse_paired_phones(std::string_view text);

class PairedPhoneRegistry final : public eslik::PhoneRegistry {
 public:
  PairedPhoneRegistry(std::shared_ptr<SecretStore> store, std::vector<eslik::PairedPhone> phones)
      : store_(std::move(store)), phones_(std::move(phones)) {}

  std::expected<void, std::string> save_phone(const eslik::PairedPhone& phone) override;
  std::optional<eslik::PairedPhone> find_phone(const std::string& id) override;
  std::expected<void, std::string> forget_phone(const std::string& id) override;
  std::vector<eslik::PairedPhone> list_phones() override;

 private:
  // Writes the list, then keeps it; the lock is held across the write.
  std::expected<void, std::string> replace(std::vector<eslik::PairedPhone> next,
                                           Guarded<std::vector<eslik::PairedPhone>>::Guard& held);
  std::shared_ptr<SecretStore> store_;
  Guarded<std::vector<eslik::PairedPhone>> phones_;
};

// A registry filled from the store; never fails (an unreadable item is an
// empty list, logged unless there simply was none).
std::shared_ptr<PairedPhoneRegistry> load_paired_phones(
    std::shared_ptr<SecretStore> store = paired_phone_secret_store());
std::expected<void, std::string> write_paired_phones(SecretStore& store,
                                                     const std::vector<eslik::PairedPhone>& phones);

}  // namespace corvak::eslik_kopru
