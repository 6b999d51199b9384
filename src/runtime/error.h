#pragma once
// A failure that code decides on. Its kind is what callers branch on (a
// cancelled copy is not a failed one, a busy catalogue is worth a retry); the
// key, params and detail are only for people: a command answers with
// message(), and no code looks inside those texts to decide anything.
#include <expected>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/error_text.h"

namespace corvak {
inline namespace runtime {

enum class ErrorKind {
  Failed,         // anything not listed below
  Cancelled,      // the user, the exit or a newer request stopped the work
  Busy,           // another writer holds what this needs; a later try may pass
  NotFound,       // what was asked for is not there
  AlreadyExists,  // the name is taken
  DiskFull,       // the target has no room left
};

struct Error {
  Error() = default;
  // A plain text is a Failed error, so a function that starts to tell its
  // kinds apart keeps its plain `std::unexpected(text)` lines.
  Error(std::string detail) : detail(std::move(detail)) {}  // NOLINT(google-explicit-constructor)
  Error(const char* detail) : detail(detail) {}             // NOLINT(google-explicit-constructor)
  Error(ErrorKind kind, std::string key, std::vector<ErrorParam> params, std::string detail)
      : kind(kind), key(std::move(key)), params(std::move(params)), detail(std::move(detail)) {}

  ErrorKind kind = ErrorKind::Failed;
  std::string key;                 // message key the page translates; empty for a plain text
  std::vector<ErrorParam> params;  // the key's named values
  std::string detail;              // the plain text shown when there is no key

  // A plain text.
  static Error text(std::string detail, ErrorKind kind = ErrorKind::Failed);
  // A message key with its values.
  static Error keyed(std::string_view key, std::vector<ErrorParam> params = {},
                     ErrorKind kind = ErrorKind::Failed);
  static Error cancelled(std::string detail) {
    return text(std::move(detail), ErrorKind::Cancelled);
  }

  bool is(ErrorKind k) const { return kind == k; }

  // The text a command fails with: "corvak:error:" + {"key","params"} when
  // keyed (error_key_message's form), else the detail.
  std::string message() const;

  // A command's failure text read back: a well-formed "corvak:error:" text
  // gives its key and params, anything else is a plain text. The wire carries
  // no kind, so the result is Failed.
  static Error from_message(std::string_view message);

  // The same failure with `context` in front of a plain text ("kopyalanamadı: …");
  // a keyed error keeps its key, since the page words it.
  Error with_context(std::string_view context) &&;
};

// Writes message(), for logs and test output.
std::ostream& operator<<(std::ostream& out, const Error& error);

template <class T>
using Expected = std::expected<T, Error>;

}  // namespace runtime
}  // namespace corvak
