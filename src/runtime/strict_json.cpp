#include "runtime/strict_json.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvak {
namespace {

using json = nlohmann::json;

// Builds the value as nlohmann's own DOM reader does, keeping the keys seen
// in each open object.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  json result;
  bool repeated = false;
  std::string repeated_key;
  std::string syntax_error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
  bool start_object(std::size_t) override { return open(json::object()); }
  bool key(string_t& k) override {
    if (!frames_.back().keys.insert(k).second) {
      repeated = true;
      repeated_key = k;
      return false;
    }
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    syntax_error = e.what();
    return false;
  }

 private:
  struct Frame {
    json value;
    std::set<std::string> keys;
    std::string key;
  };
  std::vector<Frame> frames_;

  bool put(json v) {
    if (frames_.empty()) {
      result = std::move(v);
    } else if (frames_.back().value.is_object()) {
      frames_.back().value[frames_.back().key] = std::move(v);
    } else {
      frames_.back().value.push_back(std::move(v));
    }
    return true;
  }
  bool open(json v) {
    frames_.push_back({std::move(v), {}, {}});
    return true;
  }
  bool close() {
    json done = std::move(frames_.back().value);
    frames_.pop_back();
    return put(std::move(done));
  }
};

}  // namespace

std::optional<json> parse_strict_json(std::string_view text) {
  auto read = read_strict_json(text);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::expected<json, std::string> read_strict_json(std::string_view text) {
  StrictBuilder builder;
  bool ok = false;
  try {
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  if (builder.repeated) return std::unexpected("duplicate field `" + builder.repeated_key + "`");
  if (!ok) {
    return std::unexpected(builder.syntax_error.empty() ? std::string("invalid JSON")
                                                        : builder.syntax_error);
  }
  return std::move(builder.result);
}

}  // namespace corvak
