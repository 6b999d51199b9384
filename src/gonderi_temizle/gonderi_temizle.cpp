/*
 * Replaces private parts of a text by placeholders in six passes, each working on the result of
 * the one before. E-mail addresses go first, then the home folder becomes "~", then paths, file
 * names, user names and computer names. The passes for addresses, paths and file names work on
 * code points, those for the home folder and the names on UTF-8 bytes, with decode and encode
 * between them. The order carries meaning: the "~" of one pass starts a path in the next, and a
 * placeholder put in too early would cut a path or an address in two. The names are gathered once
 * and shared by later calls.
 */
#include "gonderi_temizle/gonderi_temizle.h"

#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "platform/computer_name.h"
#include "runtime/log.h"
#include "runtime/text.h"
#include "runtime/unicode_case.h"

namespace corvak {
inline namespace gonderi_temizle {
namespace {

using Chars = std::u32string;

// Entries must be in lower case, because listed_extension_after lowers the text before it
// compares.
constexpr std::array<std::string_view, 48> kListedExtensions = {
    "mp4",  "mov",  "mxf", "braw", "r3d",  "mkv",     "avi",     "m4v",  "mts",  "m2ts",
    "insv", "lrv",  "jpg", "jpeg", "heic", "heif",    "png",     "tif",  "tiff", "dng",
    "arw",  "cr2",  "cr3", "nef",  "raf",  "wav",     "aif",     "aiff", "mp3",  "m4a",
    "aac",  "flac", "wmv", "webm", "xml",  "fcpxml",  "fcpxmld", "csv",  "srt",  "vtt",
    "edl",  "aaf",  "mhl", "txt",  "pdf",  "sidecar", "thm",     "xmp"};

// Where a path begins. The Linux homes, volume mounts and the root's home sit
// beside the folders other systems write, since reports can come from both.
constexpr std::array<std::u32string_view, 12> kPathPrefixes = {
    U"file://", U"/Volumes/", U"/media/",   U"/run/media/", U"/mnt/", U"/Users/",
    U"/home/",  U"/root/",    U"/private/", U"/tmp/",       U"/var/", U"~/"};

// Paths inside our own source tree and the folder of npm-shipped libraries stay
// readable for the people who read crash reports.
constexpr std::u32string_view kSourceTreeMarker = U"/corvak/src/";
constexpr std::u32string_view kRegistryMarker = U"/third_party/npm/";
constexpr std::u32string_view kRegistryPlaceholder = U"<npm>";

// ICU puts U+FFFD in place of malformed bytes, so any input can be decoded. Characters outside the
// basic plane take two UTF-16 units, hence the step by U16_LENGTH; the passes then see one element
// per code point.
Chars decode(std::string_view utf8) {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
  Chars out;
  for (int32_t i = 0; i < u.length();) {
    const UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

std::string encode(const Chars& chars) {
  icu::UnicodeString u;
  for (char32_t c : chars) u.append(static_cast<UChar32>(c));
  std::string out;
  u.toUTF8String(out);
  return out;
}

bool ascii_alnum(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Goes beyond ASCII so that names with letters such as ş or ğ count as whole words.
bool letter_or_digit(char32_t c) {
  if (c < 0x80) return ascii_alnum(c);
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  const auto type = u_charType(static_cast<UChar32>(c));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool word_char(char32_t c) { return c == '_' || letter_or_digit(c); }

// at must not exceed text.size(), or the unsigned subtraction wraps round.
bool starts_with_at(const Chars& text, size_t at, std::u32string_view what) {
  return text.size() - at >= what.size() &&
         std::u32string_view(text).substr(at, what.size()) == what;
}

// The listed extension right after a "." at position dot, followed by the end
// or a non-word character; its length, or 0.
size_t listed_extension_after(const Chars& text, size_t dot, size_t end) {
  size_t run = dot + 1;
  while (run < end && ascii_alnum(text[run])) ++run;
  const size_t len = run - dot - 1;
  // "clip.MP4)" gives 3, while "clip.mp4_old" gives 0, since the underscore carries the word on.
  // Nothing at or past end is looked at, so a caller can confine the search to one path.
  if (len == 0 || (run < end && word_char(text[run]))) return 0;
  std::string lower;
  for (size_t i = dot + 1; i < run; ++i)
    lower += static_cast<char>(std::tolower(static_cast<int>(text[i])));
  return std::find(kListedExtensions.begin(), kListedExtensions.end(), lower) !=
                 kListedExtensions.end()
             ? len
             : 0;
}

void append(Chars& out, std::u32string_view what) { out.append(what); }

// --- pass 1: e-mail addresses -------------------------------------------------

bool local_part_char(char32_t c) {
  return ascii_alnum(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-';
}
bool domain_char(char32_t c) { return ascii_alnum(c) || c == '.' || c == '-'; }

Chars mask_addresses(const Chars& in) {
  Chars out;
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '@') {
      out.push_back(in[i]);
      continue;
    }
    // Walks back through out, not in, because the local part has already been copied there and has
    // to be taken out again. The ">" of an earlier placeholder is no local-part character, so the
    // walk stops at it.
    size_t local = out.size();
    while (local > 0 && local_part_char(out[local - 1])) --local;
    size_t end = i + 1;
    while (end < in.size() && domain_char(in[end])) ++end;
    while (end > i + 1 && (in[end - 1] == '.' || in[end - 1] == '-')) --end;
    const std::u32string_view domain = std::u32string_view(in).substr(i + 1, end - i - 1);
    const size_t last_dot = domain.rfind('.');
    bool address = local < out.size() && last_dot != std::u32string_view::npos;
    if (address) {
      const auto tld = domain.substr(last_dot + 1);
      address = tld.size() >= 2 && std::all_of(tld.begin(), tld.end(), [](char32_t c) {
                  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                });
    }
    if (!address) {
      out.push_back('@');
      continue;
    }
    out.resize(local);
    append(out, U"<e-posta>");
    // One short of end, because the loop's own increment follows.
    i = end - 1;
  }
  return out;
}

// --- pass 2: the home folder --------------------------------------------------

std::string mask_home(std::string text) {
  // Trailing slashes are cut below so that a match leaves the separator in the text:
  // /home/al/x.mov becomes ~/x.mov, which pass 3 knows by its "~/" prefix.
  std::string home = utf8_lossy(home_dir().native());
  while (!home.empty() && home.back() == '/') home.pop_back();
  // An empty home would match at every position and a bare "/" in every path, so neither is
  // searched for.
  if (home.size() <= 1) return text;
  // Only the whole folder: home /home/al must leave /home/alice/x.mov alone
  // (turning it into "~ice/x.mov" would leak the rest of the name and hide
  // the path from pass 3).
  const auto ends_path = [&](size_t after) {
    if (after == text.size()) return true;
    static constexpr std::string_view kEnds = "/ \t\r\n\"'<>`|,;:)]}";
    return kEnds.find(text[after]) != std::string_view::npos;
  };
  std::string out;
  size_t at = 0;
  for (size_t hit = text.find(home); hit != std::string::npos; hit = text.find(home, hit + 1)) {
    // The search restarts one byte after each hit, so a hit may lie inside a stretch already
    // replaced; at marks where that stretch ends.
    if (hit < at || !ends_path(hit + home.size())) continue;
    out.append(text, at, hit - at);
    out += '~';
    at = hit + home.size();
  }
  out.append(text, at, std::string::npos);
  return out;
}

// --- pass 3: paths -------------------------------------------------------------

bool path_stops_at(const Chars& t, size_t i) {
  const char32_t c = t[i];
  const bool next_is_space = i + 1 < t.size() && t[i + 1] == ' ';
  switch (c) {
    case '\t':
    case '\n':
    case '\r':
    case '"':
    case '\'':
    case '<':
    case '>':
    case '`':
    case '|':
      return true;
    case ',':
    case ';':
    case ':':
      return next_is_space;
    case ' ':
      return i + 2 < t.size() && t[i + 1] == '@' && t[i + 2] == ' ';
    default:
      return false;
  }
}

Chars replace_path(std::u32string_view path, std::u32string_view ext) {
  // Drops what stands before our tree and keeps the rest: /home/al/corvak/src/app/x.cpp becomes
  // corvak/src/app/x.cpp. The + 1 skips the marker's leading slash.
  if (const size_t at = path.find(kSourceTreeMarker); at != std::u32string_view::npos) {
    return Chars(path.substr(at + 1));
  }
  // The component right after the marker goes too: /home/al/third_party/npm/lib/x.js becomes
  // <npm>/x.js.
  if (const size_t at = path.find(kRegistryMarker); at != std::u32string_view::npos) {
    Chars out(kRegistryPlaceholder);
    out += '/';
    const auto after = path.substr(at + kRegistryMarker.size());
    if (const size_t slash = after.find('/'); slash != std::u32string_view::npos) {
      out += after.substr(slash + 1);
    }
    return out;
  }
  Chars out = U"<yol>";
  // The extension keeps its own spelling, so /tmp/a.MOV becomes <yol>.MOV and the kind of file
  // stays readable.
  if (!ext.empty()) {
    out += '.';
    out += ext;
  }
  return out;
}

Chars mask_paths(const Chars& t) {
  Chars out;
  for (size_t i = 0; i < t.size();) {
    // A prefix counts just where a path can begin. In "site/home/x" the "/home/" follows a letter,
    // so it is part of something longer and is left alone.
    const bool may_start =
        i == 0 || (!word_char(t[i - 1]) && t[i - 1] != '.' && t[i - 1] != '/' && t[i - 1] != '~');
    size_t prefix = 0;
    if (may_start) {
      for (auto p : kPathPrefixes) {
        if (starts_with_at(t, i, p)) {
          prefix = p.size();
          break;
        }
      }
    }
    if (prefix == 0) {
      out.push_back(t[i++]);
      continue;
    }
    size_t end = i + prefix;
    while (end < t.size() && !path_stops_at(t, end)) ++end;

    // Since spaces do not stop a path, the first listed extension does: in "/tmp/a b.mov failed"
    // the path ends after "mov" and " failed" is kept. Without such an extension everything up to
    // the stop is masked.
    std::u32string_view ext;
    for (size_t k = i; k < end; ++k) {
      if (t[k] != '.') continue;
      if (const size_t len = listed_extension_after(t, k, end)) {
        ext = std::u32string_view(t).substr(k + 1, len);
        end = k + 1 + len;
        break;
      }
    }
    // Closing punctuation is handed back to the sentence: "(/tmp/dir)." becomes "(<yol>).". The
    // bound keeps at least the prefix, so the outer loop moves forward.
    if (ext.empty()) {
      while (end > i + prefix &&
             std::u32string_view(U";,.)]}:").find(t[end - 1]) != std::u32string_view::npos)
        --end;
    }
    // Peels numbers off the end one colon at a time, so the position in a message survives: for
    // x.cpp:12:5 the loop cuts ":5", then ":12", and ":12:5" is appended unmasked.
    size_t body_end = end;
    for (;;) {
      const auto body = std::u32string_view(t).substr(i, body_end - i);
      const size_t colon = body.rfind(':');
      if (colon == std::u32string_view::npos || colon + 1 == body.size()) break;
      const auto digits = body.substr(colon + 1);
      if (!std::all_of(digits.begin(), digits.end(),
                       [](char32_t c) { return c >= '0' && c <= '9'; }))
        break;
      body_end = i + colon;
    }
    append(out, replace_path(std::u32string_view(t).substr(i, body_end - i), ext));
    append(out, std::u32string_view(t).substr(body_end, end - body_end));
    i = end;
  }
  return out;
}

// --- pass 4: file names --------------------------------------------------------

bool is_apostrophe(char32_t c) { return c == U'\'' || c == U'\u2019'; }

Chars mask_file_names(const Chars& t) {
  Chars out;
  // The end of the last placeholder written; the walk back must not pass it, or it would swallow a
  // name already masked.
  size_t boundary = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const size_t ext_len = t[i] == '.' ? listed_extension_after(t, i, t.size()) : 0;
    if (ext_len == 0) {
      out.push_back(t[i]);
      continue;
    }
    size_t start = out.size();
    size_t counted = 0;
    // Reads out backwards from the dot for at most 80 characters, which bounds the work for each
    // dot in a long text.
    for (size_t walked = 0; walked < 80 && start > boundary; ++walked) {
      const size_t k = start - 1;
      const char32_t c = out[k];
      bool belongs;
      if (letter_or_digit(c)) {
        belongs = true;
        ++counted;
      } else if (std::u32string_view(U"_-.()[]&+#%@").find(c) != std::u32string_view::npos) {
        belongs = true;
      } else if (c == ' ') {
        // A space joins words of one name unless punctuation or another space stands before it. In
        // "dosya: clip 01.mov" the walk takes "clip 01" and stops at the space after the colon.
        belongs =
            k > 0 && std::u32string_view(U" ,:;=").find(out[k - 1]) == std::u32string_view::npos;
      } else if (is_apostrophe(c)) {
        // Inside a word, as in "Ali'nin", an apostrophe is part of the name; next to a space it is
        // a quotation mark and ends the walk.
        belongs = k > 0 && letter_or_digit(out[k - 1]) && counted > 0 && k + 1 < out.size() &&
                  letter_or_digit(out[k + 1]);
      } else {
        belongs = false;
      }
      if (!belongs) break;
      start = k;
    }
    // Opening brackets, spaces, dashes and dots at the front are given back, so "(clip.mov)"
    // becomes "(<dosya>.mov)".
    while (start < out.size() &&
           std::u32string_view(U" (-.[").find(out[start]) != std::u32string_view::npos)
      ++start;
    bool has_counted = false;
    for (size_t k = start; k < out.size(); ++k)
      has_counted = has_counted || letter_or_digit(out[k]);
    // Without a letter or digit there is no name to hide. This also keeps "<yol>.mov" from pass 3
    // whole, since the walk stops at ">" at once.
    if (!has_counted) {
      out.push_back('.');
      continue;
    }
    out.resize(start);
    append(out, U"<dosya>.");
    out.append(t, i + 1, ext_len);
    boundary = out.size();
    // Skips the extension just copied; the loop's increment accounts for the dot.
    i += ext_len;
  }
  return out;
}

// --- passes 5 and 6: names -----------------------------------------------------

std::string to_lower_full(std::string_view text) { return lowercase_unicode(text); }

// The character that ends just before byte `at`, or that starts at byte `at`.
char32_t char_before(std::string_view s, size_t at) {
  if (at == 0) return 0;
  // Bytes of the form 10xxxxxx continue a UTF-8 character, so the walk goes back to the byte that
  // starts it. The 0 returned at the edge of the text stands for "no character".
  size_t k = at - 1;
  while (k > 0 && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
  const Chars c = decode(s.substr(k, at - k));
  return c.empty() ? 0 : c.back();
}
char32_t char_at(std::string_view s, size_t at) {
  if (at >= s.size()) return 0;
  size_t k = at + 1;
  while (k < s.size() && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) ++k;
  const Chars c = decode(s.substr(at, k - at));
  return c.empty() ? 0 : c.front();
}

// name must not be empty, or at would stand still and the loop would not end; mask_names sees to
// that with its length test. Matches inside longer words are replaced as well.
std::string replace_exact(std::string text, std::string_view name, std::string_view placeholder) {
  std::string out;
  size_t at = 0;
  for (size_t hit; (hit = text.find(name, at)) != std::string::npos; at = hit + name.size()) {
    out.append(text, at, hit - at);
    out += placeholder;
  }
  out.append(text, at, std::string::npos);
  return out;
}

}  // namespace

std::string mask_names(std::string text, const std::vector<std::string>& names,
                       std::string_view placeholder) {
  for (const auto& raw : names) {
    const std::string name(trim_white(raw));
    // Shorter names would hit ordinary text all over, and "root" is no one's own name. The length
    // is counted in characters, not bytes.
    if (decode(name).size() < 3 || ascii_lower(name) == "root") continue;
    const std::string lower_text = to_lower_full(text);
    // Offsets found in the lowered text are used on the original, which needs equal byte lengths.
    // Lowering can change them: "İ" takes 2 bytes, a plain "i" 1. The name is then replaced in its
    // exact spelling.
    if (lower_text.size() != text.size()) {
      text = replace_exact(std::move(text), name, placeholder);
      continue;
    }
    const std::string lower_name = to_lower_full(name);
    std::string out;
    size_t copied = 0;
    for (size_t at = 0, hit; (hit = lower_text.find(lower_name, at)) != std::string::npos;
         at = hit + lower_name.size()) {
      const size_t end = hit + lower_name.size();
      const char32_t before = char_before(text, hit), after = char_at(text, end);
      // Whole words only: with the name "ali", "Ali, aliye" becomes "<kullanici>, aliye". A
      // skipped hit leaves copied behind, so its text goes out with the next piece.
      if ((before && word_char(before)) || (after && word_char(after))) continue;
      out.append(text, copied, hit - copied);
      out += placeholder;
      copied = end;
    }
    out.append(text, copied, std::string::npos);
    text = std::move(out);
  }
  return text;
}

std::string home_dir_text() { return utf8_lossy(home_dir().native()); }

PrivateNames collect_private_names() {
  PrivateNames names;
  for (const char* var : {"USER", "LOGNAME"}) {
    if (const char* v = ::getenv(var); v && is_valid_utf8(v)) names.users.emplace_back(v);
  }
  std::string home = home_dir_text();
  while (!home.empty() && home.back() == '/') home.pop_back();
  // The last component of the home folder often is the user name, /home/alice giving "alice", and
  // serves even when the variables above are not set.
  const size_t slash = home.rfind('/');
  names.users.push_back(slash == std::string::npos ? home : home.substr(slash + 1));

  // The desktop's display name for the machine, where systemd keeps it.
  std::ifstream info("/etc/machine-info");
  std::stringstream text;
  text << info.rdbuf();
  if (auto pretty = pretty_hostname_of(text.str())) names.computers.push_back(*pretty);
  // gethostname is given 255 of the 256 zeroed bytes, so the name stays terminated even if it is
  // cut off.
  char host[256] = {};
  if (::gethostname(host, 255) == 0) {
    if (auto short_name = short_hostname_of(host); short_name && *short_name != host)
      names.computers.push_back(*short_name);
    names.computers.push_back(utf8_lossy(host));
  }
  return names;
}

std::string scrub_report_text(std::string_view text) {
  if (text.empty()) return {};
  static const PrivateNames names = collect_private_names();  // once, thread-safe
  // Addresses must go while they are whole: with the user name masked first,
  // "<kullanici>@ornek.com" would have no local part left to find.
  std::string s = encode(mask_addresses(decode(text)));
  s = mask_home(std::move(s));
  s = encode(mask_file_names(mask_paths(decode(s))));
  // Names come last because "<" ends a path: "/home/<kullanici>/x.mov" would be masked up to the
  // bracket and no further. What they still catch is names standing in plain text.
  s = mask_names(std::move(s), names.users, "<kullanici>");
  return mask_names(std::move(s), names.computers, "<bilgisayar>");
}

}  // namespace gonderi_temizle
}  // namespace corvak
