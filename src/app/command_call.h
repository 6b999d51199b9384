#pragma once
// One call from the page: its name, its arguments, the calling window and a
// responder that delivers exactly one answer.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvak::app {

class App;

// A JSON value, or an error text: a plain sentence, SQLite's own text, or a
// "corvak:error:" structured text. The value keeps its members in the order
// they were written, so the page and the driver see the answer as built; a
// handler that builds a plain nlohmann::json still converts implicitly.
using CommandResult = std::expected<nlohmann::ordered_json, std::string>;

// One-shot: the first answer is delivered, later ones are dropped. Copies
// share the shot, so a handler and the dispatcher's boundary cannot both answer.
class Responder {
 public:
  Responder() = default;
  explicit Responder(std::function<void(CommandResult)> deliver)
      : shared_(std::make_shared<Shared>(std::move(deliver))) {}
  // false when the call had been answered already.
  bool operator()(CommandResult result) const {
    if (!shared_ || shared_->answered.exchange(true)) return false;
    shared_->deliver(std::move(result));
    return true;
  }
  bool answered() const { return shared_ && shared_->answered.load(); }

 private:
  struct Shared {
    explicit Shared(std::function<void(CommandResult)> d) : deliver(std::move(d)) {}
    std::function<void(CommandResult)> deliver;
    std::atomic<bool> answered{false};
  };
  std::shared_ptr<Shared> shared_;
};

using RawPayload = std::vector<std::uint8_t>;

struct CommandCall {
  std::string name;
  std::variant<nlohmann::json, RawPayload> args = nlohmann::json::object();
  std::optional<std::string> window;  // the calling window's label, when it has one
  std::shared_ptr<App> app;
  Responder respond;
};

}  // namespace corvak::app
