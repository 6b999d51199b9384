#pragma once
// The application's side of the one long-lived corvak-ocr process (the text
// reader): starting it with the recognition languages at background priority,
// one request line and one reply line at a time within a time limit, the
// reply read into a record, and the last lines it wrote to standard error.
//
// Users go through `read_with_text_reader`, which takes a heavy slot when no
// reader runs, holds the reader's lock for a whole batch, restarts a reader
// whose brake state no longer fits and closes one that failed:
//
//   auto replies = read_with_text_reader({"/work/kare-1/000.jpg", "tespit:/work/kare-1/001.jpg"});
//   if (!replies) return stopped;              // the reader could not be had or died
//   for (auto& reply : *replies) if (reply && !reply->hata) use(reply->text);
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "makine/engines.h"
#include "yogun/text_boxes.h"

namespace corvak::ocr {

using yogun::TextBox;
using yogun::TextBoxes;

struct OcrReply {
  std::string text;
  std::optional<std::string> hata;
  std::optional<std::string> dil;
  std::optional<bool> algila;
  std::optional<std::int64_t> rev;
  std::optional<std::string> os;
  std::optional<TextBoxes> kutular;
  std::optional<std::string> dhash;
  std::optional<double> netlik;
};

// One reply line (white space around it allowed); none when it is not one
// object, repeats a member or has a member of the wrong type.
std::optional<OcrReply> parse_ocr_reply(std::string_view line);

// The tags after "--diller": the registry's recognition tags of each code in
// order, without repeats, and en-US last unless already there.
std::string ocr_language_argument(const std::vector<std::string>& codes);
// A changed list closes the running reader so the next start uses it.
void set_ocr_languages(const std::vector<std::string>& codes);
std::vector<std::string> ocr_languages();
bool ocr_helper_running();

// The caller took the ticket; it moves into the reader, or goes back on failure.
std::expected<makine::EngineProcess, std::string> start_ocr_helper(makine::HeavyTicket ticket);
// One request and its reply. The caller holds the reader's lock; none means
// the reader must be closed. The reader is killed when it does not answer in
// time (90 s for the first request of a process, 20 s later).
std::optional<OcrReply> exchange_with_ocr_helper(makine::EngineProcess& reader,
                                                 std::string_view request);

std::optional<std::string> last_ocr_helper_stderr_line();
std::vector<std::string> ocr_stderr_tail();
void keep_ocr_stderr_line(std::string_view bytes);
void read_ocr_helper_stderr(int fd);

enum class ReaderFailure { Poisoned, NotStarted, Died };
// The requests in order under the reader's lock, one reply each. A request
// holding a line feed would reach the reader as two and shift every later
// reply onto the wrong request, so it is never sent: its reply is none.
std::expected<std::vector<std::optional<OcrReply>>, ReaderFailure> read_with_text_reader(
    const std::vector<std::string>& requests);

// What the reader is started with; tests replace them.
struct TextReaderEnvironment {
  std::function<std::string()> program;  // corvak-ocr
  std::function<bool()> power_pressure;
};
void set_text_reader_environment(TextReaderEnvironment environment);
// The corvak-ocr the next start would run.
std::string text_reader_program();
// Tests only: the reader closed, the default environment, languages, tail and
// the first-time-out mark as at start.
void reset_text_reader_for_tests();

}  // namespace corvak::ocr
