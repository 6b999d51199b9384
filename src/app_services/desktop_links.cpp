/*
 * Decides whether an address may be opened, refusing what it can't fully account for. Both checks
 * limit the length first and later walk decoded code points to find control characters. Web
 * addresses go on to https_url_host and an exact host match; mail drafts are split at "?" and "&"
 * and their values percent-decoded before the walk. UTF-8 validity has to be established before
 * code_point_at runs, since that helper checks nothing itself.
 */
#include "app_services/desktop_links.h"

#include <optional>
#include <string>

#include "app_services/https_url.h"
#include "dil_kaydi/native_language.h"
#include "runtime/percent.h"
#include "runtime/text.h"

namespace corvak::app_services {
namespace {

// The code point starting at `i` of valid UTF-8.
char32_t code_point_at(std::string_view s, std::size_t& i) {
  // Needs i < s.size() and a complete sequence, and leaves i on the next character. The bytes C4
  // B1 give (0x04 << 6) | 0x31 = 0x131.
  const auto c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
  char32_t cp = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
  for (int k = 0; k < extra; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[++i]) & 0x3F);
  ++i;
  return cp;
}

bool is_control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

// The plain set is the one encodeURIComponent leaves unescaped. Other characters must come as %XX,
// so a raw space, "+" or "=" makes the whole value invalid, as does a cut-off "%4".
std::optional<std::string> decode_mail_value(std::string_view v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~!'()*").find(c) != std::string_view::npos;
    if (plain) {
      out.push_back(c);
    } else if (c == '%' && i + 2 < v.size() && hex_digit_value(v[i + 1]) >= 0 &&
               hex_digit_value(v[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit_value(v[i + 1]) * 16 + hex_digit_value(v[i + 2])));
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  // Escapes can spell any bytes, so validity is checked on the decoded result.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace

bool is_allowed_web_address(std::string_view url) {
  if (url.size() > 2048) return false;
  if (!is_valid_utf8(url)) return false;
  for (std::size_t i = 0; i < url.size();) {
    const char32_t cp = code_point_at(url, i);
    if (is_control(cp) || cp == ' ' || cp == 0xA0 || cp == 0x1680 ||
        (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
        cp == 0x205F || cp == 0x3000) {
      return false;
    }
  }
  const auto host = https_url_host(url);
  if (!host) return false;
  // The host is already lower case; a subdomain of an allowed host doesn't match.
  for (auto allowed : kAllowedWebHosts) {
    if (*host == allowed) return true;
  }
  return false;
}

bool is_valid_mail_draft(std::string_view url) {
  if (url.size() > 8192) return false;
  const auto q = url.find('?');
  const std::string expected = "mailto:" + std::string(kSupportEmail);
  if (url.substr(0, q) != expected) return false;
  // A bare address, with or without a trailing "?", is a draft with no fields.
  if (q == std::string_view::npos || q + 1 == url.size()) return true;
  bool subject = false, body = false;
  std::string_view query = url.substr(q + 1);
  while (true) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const auto eq = piece.find('=');
    // An empty piece has no "=", so "subject=a&" is refused.
    if (eq == std::string_view::npos) return false;
    const auto name = piece.substr(0, eq);
    const bool is_subject = name == "subject";
    if (!is_subject && name != "body") return false;
    bool& seen = is_subject ? subject : body;
    if (seen) return false;
    seen = true;
    const auto value = decode_mail_value(piece.substr(eq + 1));
    if (!value) return false;
    for (std::size_t i = 0; i < value->size();) {
      const char32_t cp = code_point_at(*value, i);
      if (!is_control(cp)) continue;
      // A body may hold tabs and line breaks; a subject stays on one line.
      if (!is_subject && (cp == '\t' || cp == '\n' || cp == '\r')) continue;
      return false;
    }
    if (amp == std::string_view::npos) break;
    query = query.substr(amp + 1);
  }
  return true;
}

}  // namespace corvak::app_services
