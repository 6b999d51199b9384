#pragma once
// Conventions shared by the analysis helpers that write their JSON lines by
// hand (corvak-ocr, corvak-sesortami, corvak-elisareti): string escaping,
// the one failure line, and the fixed number formats of their outputs.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvak::tools {

// Escapes a text for use between double quotes. Control characters become a
// blank, so an escaped value can never break the one-object-per-line framing.
std::string jsonKacis(std::string_view text);

// The failure line {"ok":false,"hata":"..."}; exported for tests.
std::string failure_line(std::string_view message);

// Prints the failure line and ends the process with status 0: the caller
// judges success by "ok", not by the exit status.
[[noreturn]] void basarisizYazdirVeCik(std::string_view message);

// Reads a decimal 64-bit integer: an optional '+' or '-', then digits only.
std::optional<int64_t> parse_int64(std::string_view text);

// Reads a decimal number the way the command lines of the helpers accept
// them (strtod over the whole text; nan and inf are refused).
std::optional<double> parse_number(std::string_view text);

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Rounds half away from zero, like C's round().
inline double round_half_away(double v) { return __builtin_round(v); }

}  // namespace corvak::tools
