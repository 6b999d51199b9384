#pragma once
// One secret item of the user's Secret Service: read, written and deleted as
// a whole text. The libsecret store keeps it in the default collection; the
// fake keeps it in memory for tests of the code above.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvak {
inline namespace platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Whether a Secret Service answers with an unlocked default collection.
  // The error names why not.
  virtual std::expected<void, std::string> available() = 0;
  // None when there is no item.
  virtual std::expected<std::optional<std::string>, std::string> read() = 0;
  virtual std::expected<void, std::string> write(std::string_view secret) = 0;
  // Deleting an item that is not there succeeds.
  virtual std::expected<void, std::string> remove() = 0;
};

// The item of `schema` with the attribute account = `account`. Failures read
// "Anahtar Zinciri: {message}" with the service's own message.
std::shared_ptr<SecretStore> libsecret_store(std::string schema, std::string account,
                                             std::string label);

// A store in memory: failures are switched on by the test.
class FakeSecretStore final : public SecretStore {
 public:
  std::expected<void, std::string> available() override;
  std::expected<std::optional<std::string>, std::string> read() override;
  std::expected<void, std::string> write(std::string_view secret) override;
  std::expected<void, std::string> remove() override;

  std::optional<std::string> item;
  std::string unavailable;  // non-empty: available() fails with it
  std::string read_error;   // non-empty: read() fails with it
  std::string write_error;  // non-empty: write() fails with it
  int writes = 0;
};

}  // namespace platform
}  // namespace corvak
