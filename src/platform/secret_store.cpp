/*
 * Keeps one secret text, either through libsecret or in plain members for tests. The libsecret
 * store builds its schema once and passes it with the account name to lookup, store and clear, so
 * all three address the same item. Its calls are the synchronous kind and hold the calling thread
 * until the service answers. Failures of the service come back as text in the expected result.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <utility>

namespace corvak {
inline namespace platform {
namespace {

// Takes over the error: the message is copied into the text and the error is freed, so a caller
// must not touch it afterwards. A null error gives the fixed "bilinmeyen hata".
std::string failure_text(GError* error) {
  std::string text = "Anahtar Zinciri: ";
  text += error && error->message ? error->message : "bilinmeyen hata";
  if (error) g_error_free(error);
  return text;
}

class LibsecretStore final : public SecretStore {
 public:
  LibsecretStore(std::string schema, std::string account, std::string label)
      : schema_name_(std::move(schema)), account_(std::move(account)), label_(std::move(label)) {
    // The attribute list is variadic, and the closing nullptr is what ends it.
    schema_ = secret_schema_new(schema_name_.c_str(), SECRET_SCHEMA_NONE, "account",
                                SECRET_SCHEMA_ATTRIBUTE_STRING, nullptr);
  }
  ~LibsecretStore() override { secret_schema_unref(schema_); }

  std::expected<void, std::string> available() override {
    GError* error = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!service) return std::unexpected(failure_text(error));
    SecretCollection* collection = secret_collection_for_alias_sync(
        service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    g_object_unref(service);
    if (!collection) {
      // A missing default collection comes back as null with no error set, so it needs a text of
      // its own.
      if (error) return std::unexpected(failure_text(error));
      return std::unexpected(std::string("Anahtar Zinciri: varsayılan anahtar zinciri yok"));
    }
    // The flag is copied out before the unref, which may free the collection.
    const bool locked = secret_collection_get_locked(collection);
    g_object_unref(collection);
    if (locked) return std::unexpected(std::string("Anahtar Zinciri: anahtar zinciri kilitli"));
    return {};
  }

  std::expected<std::optional<std::string>, std::string> read() override {
    GError* error = nullptr;
    gchar* secret =
        secret_password_lookup_sync(schema_, nullptr, &error, "account", account_.c_str(), nullptr);
    // A null secret can mean a failure or no item, so the error is looked at first.
    if (error) return std::unexpected(failure_text(error));
    if (!secret) return std::optional<std::string>{};
    std::string text(secret);
    // The buffer belongs to libsecret's allocator and goes back through its own free call; text
    // already holds a copy.
    secret_password_free(secret);
    return std::optional<std::string>(std::move(text));
  }

  std::expected<void, std::string> write(std::string_view secret) override {
    GError* error = nullptr;
    // A string_view need not end in a NUL, which the C call relies on, so the secret is copied
    // into a string.
    const std::string text(secret);
    const gboolean stored =
        secret_password_store_sync(schema_, SECRET_COLLECTION_DEFAULT, label_.c_str(), text.c_str(),
                                   nullptr, &error, "account", account_.c_str(), nullptr);
    if (!stored || error) return std::unexpected(failure_text(error));
    return {};
  }

  std::expected<void, std::string> remove() override {
    GError* error = nullptr;
    // The returned flag only says whether something was deleted. It is ignored, so that a missing
    // item counts as success and only a set error fails.
    secret_password_clear_sync(schema_, nullptr, &error, "account", account_.c_str(), nullptr);
    if (error) return std::unexpected(failure_text(error));
    return {};
  }

 private:
  std::string schema_name_;
  std::string account_;
  std::string label_;
  SecretSchema* schema_ = nullptr;
};

}  // namespace

std::shared_ptr<SecretStore> libsecret_store(std::string schema, std::string account,
                                             std::string label) {
  return std::make_shared<LibsecretStore>(std::move(schema), std::move(account), std::move(label));
}

std::expected<void, std::string> FakeSecretStore::available() {
  if (!unavailable.empty()) return std::unexpected(unavailable);
  return {};
}

std::expected<std::optional<std::string>, std::string> FakeSecretStore::read() {
  if (!read_error.empty()) return std::unexpected(read_error);
  return item;
}

std::expected<void, std::string> FakeSecretStore::write(std::string_view secret) {
  // A switched-on failure returns before item and writes are touched, so writes counts successful
  // writes only.
  if (!write_error.empty()) return std::unexpected(write_error);
  item = std::string(secret);
  ++writes;
  return {};
}

std::expected<void, std::string> FakeSecretStore::remove() {
  item.reset();
  return {};
}

}  // namespace platform
}  // namespace corvak
