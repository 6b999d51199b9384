/*
 * Probes whether sheets can be HEIC: one function has the helper write a sample picture into the
 * sheets' folder, another saves the verdict as a setting, which the sheet pass reads to choose its
 * file extension.
 */
#include "atlas/format.h"

#include <system_error>

#include "atlas/sheets.h"
#include "platform/child_process.h"
#include "runtime/text.h"

namespace corvak::atlas {
namespace fs = std::filesystem;

fs::path format_test_path(const fs::path& thumbs) {
  return atlas_folder(thumbs) / (std::string("sinama.") + "heic");
}

std::optional<std::string> write_format_test(const std::string& program, const fs::path& thumbs) {
  std::error_code ec;
  if (!fs::exists(program, ec)) return std::nullopt;
  const std::string path = utf8_lossy(format_test_path(thumbs).native());
  // Run directly, not at background priority: the page waits for it. Its
  // standard output stays off the driver's answer stream.
  auto child = ChildProcess::spawn(Command{program, {"--sinama", path}},
                                   {.in = Stdio::Null, .out = Stdio::Null, .err = Stdio::Inherit});
  if (!child) return std::nullopt;
  auto ended = child->wait();
  // A failed wait counts like a bad exit status. The path is given out only after the helper has
  // ended, so the page does not load a half-written picture.
  if (!ended || !ended->success()) return std::nullopt;
  return path;
}

db::SqlResult<void> store_format_answer(db::Connection& db, bool supported) {
  return db.execute(
      "INSERT INTO settings (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = "
      "excluded.value",
      kFormatSetting, supported ? "heic" : "jpg");
}

}  // namespace corvak::atlas
