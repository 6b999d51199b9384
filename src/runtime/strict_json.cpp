/*
 * Reads JSON strictly and writes it compactly. Reading runs nlohmann's SAX parser into
 * StrictBuilder, which assembles the tree on a stack of open containers and stops at a repeated
 * key; StrictRecord then looks up members in the finished tree. Writing walks an ordered_json
 * recursively, with its own layout for floating-point numbers and nlohmann's dump for the other
 * scalars. The append functions give the same forms without building a tree.
 */
#include "runtime/strict_json.h"

#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvak {
inline namespace runtime {
namespace {

using json = nlohmann::json;

// Builds the value as nlohmann's own DOM reader does, keeping the keys seen
// in each open object.
class StrictBuilder : public nlohmann::json_sax<json> {
 public:
  json result;
  // Tells a repeated key from a syntax error, since sax_parse returns false for both.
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
    // The set belongs to the innermost open object, so the same key may appear again in a nested
    // or sibling object. Returning false stops the parser.
    if (!frames_.back().keys.insert(k).second) {
      repeated = true;
      repeated_key = k;
      return false;
    }
    // Kept until the value arrives, which for a container is only when it closes.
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
  // One open container. An array leaves both keys and key empty.
  struct Frame {
    json value;
    std::set<std::string> keys;
    std::string key;
  };
  std::vector<Frame> frames_;

  // Places a finished value: as the result when nothing is open, under the pending key in an
  // object, or at the end of an array.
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
    // The value must be moved out before pop_back destroys its frame. With the frame gone, put
    // sees the parent: in {"a":[1]} the array lands under "a", and the object, closing last,
    // becomes the result.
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
    // The final true makes anything but white space after the value an error.
    ok = json::sax_parse(text.begin(), text.end(), &builder, json::input_format_t::json, true);
  } catch (const json::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  // Checked before ok, because a repeated key leaves syntax_error empty and would otherwise be
  // reported as "invalid JSON".
  if (builder.repeated) return std::unexpected("duplicate field `" + builder.repeated_key + "`");
  if (!ok) {
    return std::unexpected(builder.syntax_error.empty() ? std::string("invalid JSON")
                                                        : builder.syntax_error);
  }
  return std::move(builder.result);
}

std::string json_value_description(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case json::value_t::number_float: {
      char buf[64];
      auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value.get<double>());
      std::string text(buf, ec == std::errc() ? end : buf);
      // Always a decimal point, so 2.0 does not read as an integer.
      if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
      return "floating point `" + text + "`";
    }
    case json::value_t::string:
      return "string " + value.dump();
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "bytes";
  }
}

std::string json_invalid_type(const json& value, std::string_view expected) {
  return "invalid type: " + json_value_description(value) + ", expected " + std::string(expected);
}

std::expected<StrictRecord, std::string> StrictRecord::of(const json& value,
                                                          std::string_view record) {
  if (!value.is_object()) return std::unexpected(json_invalid_type(value, record));
  // The record keeps only a pointer, so the JSON value must outlive it and whatever find returns.
  return StrictRecord(&value);
}

const json* StrictRecord::find(std::string_view key) const {
  auto it = object_->find(key);
  // Null means the key is absent; a member that holds a JSON null gives a valid pointer.
  return it == object_->end() ? nullptr : &*it;
}

namespace {

// Shortest round-trip digits, laid out as the peers' JSON writers do: plain
// decimals while the point falls within 16 digits, else d.ddde±x.
template <typename Float>
void write_float(std::string& out, Float d) {
  // JSON has no spelling for infinities and NaN. Leaving here also means the code below can count
  // on digits and an exponent.
  if (!std::isfinite(d)) {
    out += "null";
    return;
  }
  char buf[64];
  // The digits depend on Float: 0.1f gives "1e-01", while the same value widened to double needs
  // 0.10000000149011612.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  bool negative = sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  auto e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits.push_back(c);
  int exp10 = 0;
  // from_chars accepts a minus but no leading plus, so the plus is stepped over.
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // Value = 0.digits × 10^point.
  const int length = static_cast<int>(digits.size());
  const int point = exp10 + 1;
  if (negative) out.push_back('-');
  // All digits lie before the point: 30.0 has digits "3" and point 2, so one zero is added and the
  // result is "30.0". Zero has digits "0" and point 1 and gives "0.0".
  if (length <= point && point <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(point - length), '0');
    out += ".0";
  } else if (0 < point && point <= 16) {
    // The point falls among the digits: 1.5 has digits "15" and point 1.
    out += digits.substr(0, static_cast<std::size_t>(point));
    out.push_back('.');
    out += digits.substr(static_cast<std::size_t>(point));
  } else if (-5 < point && point <= 0) {
    // Small values get zeros after the point: 0.0015 has digits "15" and point -2, giving "0."
    // then "00" then "15". The smallest power of ten written this way is 0.00001.
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else {
    // The exponent is written without plus sign or padding: 1e16 has point 17 and gives "1e16",
    // and 1.5e-7 has point -6 and gives "1.5e-7".
    out.push_back(digits[0]);
    if (length > 1) {
      out.push_back('.');
      out += digits.substr(1);
    }
    out.push_back('e');
    out += std::to_string(point - 1);
  }
}

void write_value(std::string& out, const nlohmann::ordered_json& v) {
  switch (v.type()) {
    case json::value_t::object: {
      out.push_back('{');
      bool first = true;
      for (const auto& [k, member] : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        // dump quotes and escapes the key; it throws on invalid UTF-8, which write_compact_json
        // turns into a refusal.
        out += nlohmann::ordered_json(k).dump();
        out.push_back(':');
        write_value(out, member);
      }
      out.push_back('}');
      break;
    }
    case json::value_t::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& element : v) {
        if (!first) out.push_back(',');
        first = false;
        write_value(out, element);
      }
      out.push_back(']');
      break;
    }
    case json::value_t::number_float:
      // The tree stores floating-point numbers as double, so a value that came from a float gets
      // the digits of a double here; append_json_float keeps the short form.
      write_float(out, v.get<double>());
      break;
    default:
      out += v.dump();  // strings (UTF-8 kept, control bytes escaped), integers, literals
  }
}

}  // namespace

void append_json_double(std::string& out, double value) { write_float(out, value); }
void append_json_float(std::string& out, float value) { write_float(out, value); }

bool append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case 0x08:
          out += "\\b";
          break;
        case 0x09:
          out += "\\t";
          break;
        case 0x0A:
          out += "\\n";
          break;
        case 0x0C:
          out += "\\f";
          break;
        case 0x0D:
          out += "\\r";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    // One whole UTF-8 sequence, shortest form, no surrogate, at most U+10FFFF.
    std::size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    // n is 0 for a stray continuation byte and for 0xC0 and 0xC1, which could only start overlong
    // forms. The length test keeps the loop below inside the text.
    if (n == 0 || c > 0xF4 || i + n > text.size()) return false;
    // Keeps the payload bits of the lead byte: five, four or three for n of 2, 3 or 4. For C3 A9
    // that is 3, and the next byte makes it 0xE9.
    std::uint32_t cp = c & (0xFFu >> (n + 1));
    for (std::size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // E0 80 AF would decode to 0x2F, which is below 0x800 and refused. Two-byte forms need no such
    // test, as a lead of 0xC2 already starts at 0x80.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    out.append(text.substr(i, n));
    i += n;
  }
  out.push_back('"');
  return true;
}

std::expected<std::string, std::string> write_compact_json(const nlohmann::ordered_json& value) {
  std::string out;
  try {
    write_value(out, value);
  } catch (const json::exception& e) {
    // Whatever was written before the exception is dropped with out, so a caller gets either the
    // whole text or the reason.
    return std::unexpected(std::string(e.what()));
  }
  return out;
}

}  // namespace runtime
}  // namespace corvak
