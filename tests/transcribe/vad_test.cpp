// The voice-activity client against small shell helpers that speak its line
// protocol with the faults a real helper can show.
#include "transcribe/vad.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "support/temp_home.h"

namespace corvak::transcribe {
namespace {

using namespace std::chrono_literals;

// The voice-activity client is driven against /bin/sh scripts that answer one line per request or
// misbehave on purpose. A start waits for the helper's ready line, each analysis writes a JSON
// request and reads one reply, and stopping or dropping the handle ends the process. Every script
// first writes its pid to a file, so a test can check that the process is gone even when the start
// failed and left no handle.
class VadClientTest : public testing::HomeTest {
 protected:
  // A helper that writes its pid, then runs `body` in sh.
  Command sh_helper(const std::string& body) const {
    // The pid is written before the body runs. A body that ends in exec keeps that pid, so it
    // names the sleeping process too.
    return Command{"/bin/sh", {"-c", "echo $$ > '" + (root() / "pid").string() + "'; " + body}};
  }
  pid_t helper_pid() const { return read_pid(root() / "pid"); }

  // Ready, then one reply line from `replies` per request; requests are recorded.
  Command scripted(const std::vector<std::string>& replies) const {
    std::string lines;
    for (const auto& r : replies) lines += r + "\n";
    write_file("replies", lines);
    // The replies stay open on descriptor 3, so each read goes on from the line after the last.
    // Standard input remains free for requests, and the script exits once the replies run out.
    return sh_helper(
        "exec 3< '" + (root() / "replies").string() +
        "'; echo '{\"ok\":true,\"ready\":true}'; while IFS= read -r line; do printf '%s\\n' "
        "\"$line\" >> '" +
        (root() / "requests").string() +
        "'; IFS= read -r r <&3 || exit 0; printf '%s\\n' \"$r\"; done");
  }

  // A child that was killed but not reaped would still show a state, so this checks for both.
  void expect_gone(pid_t pid) {
    ASSERT_GT(pid, 0);
    EXPECT_EQ(process_state(pid), '?') << "the helper " << pid << " is still there";
  }
};

TEST_F(VadClientTest, AStartThatFailsSaysWhyAndLeavesNoHelper) {
  // The helper's own error is used when it is text. A number, a missing error or a reply that is
  // not an object gives the general message. Exiting without a word reads the same as staying
  // silent past the limit.
  const std::pair<std::string, std::string> rows[] = {
      {R"(echo '{"ok":false,"error":"x"}'; exec sleep 30)", "x"},
      {R"(echo '{"ok":1,"error":7}'; exec sleep 30)", "VAD hazır değil"},
      {R"(echo '{"ok":false}'; exec sleep 30)", "VAD hazır değil"},
      {R"(echo '[true]'; exec sleep 30)", "VAD hazır değil"},
      {"exit 0", "VAD modeli zamanında açılamadı"},
      {"exec sleep 30", "VAD modeli zamanında açılamadı"},
  };
  for (const auto& [body, reason] : rows) {
    SCOPED_TRACE(body);
    auto started = run_vad_with(sh_helper(body), 1500ms);
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), reason);
    expect_gone(helper_pid());
  }
  auto not_json = run_vad_with(sh_helper("echo 'ready!'; exec sleep 30"), 1500ms);
  ASSERT_FALSE(not_json.has_value());
  EXPECT_NE(not_json.error().find("parse error"), std::string::npos) << not_json.error();
  expect_gone(helper_pid());
  // Nothing was started here, so there is no pid to check.
  auto missing = run_vad_with(Command{"/no/such/helper", {}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().starts_with("VAD başlatılamadı: ")) << missing.error();
  static_assert(kVadReadyLimit == 20s);
}

TEST_F(VadClientTest, RepliesAreReadStrictlyAndTheHandleStaysUsable) {
  // The second segment has its keys swapped and the reply carries extra ready and error keys;
  // neither may matter.
  const std::string good =
      R"({"ok":true,"ready":true,"result":{"duration_ms":3000,"density":0.5,"segments":[{"start_ms":100,"end_ms":900},{"end_ms":2500,"start_ms":1200}]},"error":null})";
  // The second value is a piece of the expected error, or empty for a reply that must be accepted.
  // 9223372036854775808 is one more than a signed 64-bit integer can hold. A whole number passes
  // as density, but a fraction does not pass as a time.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {good, ""},
      {R"({"ok":true,"result":{"duration_ms":0,"density":1,"segments":[]}})", ""},
      {R"({"ok":true,"result":null})", "VAD sonucu boş"},
      {R"({"ok":true})", "VAD sonucu boş"},
      {R"({"ok":false})", "VAD çalıştırılamadı"},
      {R"({"ok":false,"error":null})", "VAD çalıştırılamadı"},
      {R"({"ok":false,"error":"ses okunamadı: No such file or directory"})",
       "ses okunamadı: No such file or directory"},
      {R"({"ok":true,"result":{"duration_ms":1,"density":0,"segments":[{"start_ms":1.5,"end_ms":2}]}})",
       "i64"},
      {R"({"ok":true,"result":{"duration_ms":1,"density":0,"segments":[{"start_ms":"1","end_ms":2}]}})",
       "i64"},
      {R"({"ok":true,"result":{"duration_ms":9223372036854775808,"density":0,"segments":[]}})",
       "i64"},
      {R"({"ok":true,"result":{"duration_ms":1,"density":0}})", "missing field `segments`"},
      {R"({"ok":true,"result":{"duration_ms":1,"density":"x","segments":[]}})", "f32"},
      {R"({"ok":true,"result":{"duration_ms":1,"density":0,"segments":[{"start_ms":1}]}})",
       "missing field `end_ms`"},
      {R"({"result":null})", "missing field `ok`"},
      {R"({"ok":"yes"})", "boolean"},
      {R"({"ok":false,"ok":false})", "duplicate field `ok`"},
      {R"({"ok":false,"error":3})", "a string"},
      {R"({"ok":false} x)", "parse error"},
      {R"(ready)", "parse error"},
  };
  std::vector<std::string> replies;
  for (const auto& row : rows) replies.push_back(row.first);
  auto helper = run_vad_with(scripted(replies));
  ASSERT_TRUE(helper.has_value()) << helper.error();
  for (const auto& [reply, problem] : rows) {
    SCOPED_TRACE(reply);
    // All rows use one helper, so each row after a refused reply also shows that the refusal left
    // the stream in step. The quotes in the path check its escaping in the request.
    auto analysis = parse_vad_reply(*helper, root() / "a \"b\".wav");
    if (problem.empty()) {
      ASSERT_TRUE(analysis.has_value()) << analysis.error();
      continue;
    }
    ASSERT_FALSE(analysis.has_value());
    EXPECT_NE(analysis.error().find(problem), std::string::npos) << analysis.error();
  }
  const std::string requests = testing::read_file(root() / "requests");
  EXPECT_TRUE(requests.starts_with("{\"op\":\"vad\",\"path\":\"" + root().string() +
                                   "/a \\\"b\\\".wav\"}\n"))
      << requests;
  // One line per request: a path or reply that split a line would change this count. It is read
  // before the stop, which may write a line of its own.
  EXPECT_EQ(count_of(requests, "\n"), rows.size());

  auto first = read_vad_reply(good);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->duration_ms, 3000);
  EXPECT_FLOAT_EQ(first->density, 0.5F);
  EXPECT_EQ(first->segments, (std::vector<SpeechSegment>{{100, 900}, {1200, 2500}}));
  const pid_t pid = helper->pid();
  stop_vad_process(*helper);
  expect_gone(pid);
}

TEST_F(VadClientTest, ReplyLimitGrowsWithTheFile) {
  // The limit is 20 seconds plus one for each full 320,000 bytes, capped at 1800. 64,000,000 bytes
  // give 200 + 20 = 220, and 569,599,999 give 1779 + 20 = 1799, one byte short of the cap. An
  // unknown size gets the base 20.
  const std::pair<std::optional<std::uint64_t>, std::int64_t> rows[] = {
      {64'000'000, 220}, {700'000'000, 1800}, {std::nullopt, 20},  {0, 20},
      {319'999, 20},     {320'000, 21},       {569'600'000, 1800}, {569'599'999, 1799},
  };
  for (const auto& [bytes, seconds] : rows) EXPECT_EQ(vad_reply_limit(bytes).count(), seconds);
}

TEST_F(VadClientTest, AHelperThatDoesNotAnswerIsKilledAndReaped) {
  // This helper takes in requests but never answers, so the time limit has to end the wait.
  auto helper = run_vad_with(sh_helper(R"(echo '{"ok":true}'; while read line; do :; done)"));
  ASSERT_TRUE(helper.has_value()) << helper.error();
  const pid_t pid = helper->pid();
  auto analysis = parse_vad_reply_within(*helper, root() / "a.wav", 500ms);
  ASSERT_FALSE(analysis.has_value());
  EXPECT_EQ(analysis.error(), "VAD yanıt vermedi");
  // A known exit status means the child has been reaped, not just sent a signal.
  EXPECT_TRUE(helper->exit_status_known());
  expect_gone(pid);
  // Every later request fails at once; stopping sends nothing to a reaped pid.
  EXPECT_FALSE(parse_vad_reply_within(*helper, root() / "a.wav", 500ms).has_value());
  stop_vad_process(*helper);
}

TEST_F(VadClientTest, ADeadHelpersBrokenPipeIsAnErrorNotTheEnd) {
  // The script reads one request and exits with 3; the code must still be available after the
  // failed request.
  auto helper = run_vad_with(sh_helper(R"(echo '{"ok":true}'; read line; exit 3)"));
  ASSERT_TRUE(helper.has_value()) << helper.error();
  // The first request ends the helper without an answer: the reader sees the end at once.
  auto first = parse_vad_reply(*helper, root() / "a.wav");
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "VAD yanıt vermedi");
  ASSERT_TRUE(helper->exit_status_known());
  EXPECT_EQ(helper->exit_status()->code(), 3);

  // Closing its input while staying alive makes the next write fail with a broken pipe. By default
  // that write would also raise SIGPIPE and end the test process.
  auto second = run_vad_with(sh_helper(R"(echo '{"ok":true}'; exec 0<&-; exec sleep 30)"));
  ASSERT_TRUE(second.has_value()) << second.error();
  // Without this pause the request could enter the pipe before it closes, and the call would time
  // out with another error.
  std::this_thread::sleep_for(200ms);  // the helper has closed its input by now
  auto broken = parse_vad_reply_within(*second, root() / "a.wav", 2s);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), "Broken pipe (os error 32)");
  const pid_t pid = second->pid();
  // A failed write does not end the helper, so the stop still has a live process to deal with.
  EXPECT_FALSE(second->has_ended());
  stop_vad_process(*second);  // still running: killed at once, without waiting for "quit"
  expect_gone(pid);
}

TEST_F(VadClientTest, DroppingTheHandleStopsTheHelper) {
  pid_t pid = -1;
  {
    auto helper = run_vad_with(sh_helper(R"(echo '{"ok":true}'; exec sleep 30)"));
    ASSERT_TRUE(helper.has_value()) << helper.error();
    pid = helper->pid();
    // The move takes the process along and leaves -1 behind, so the emptied handle has nothing to
    // stop. The end of this scope then destroys the new owner, which must kill and reap the
    // helper.
    VadProcess moved = std::move(*helper);
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_EQ(helper->pid(), -1);
  }
  expect_gone(pid);
}

}  // namespace
}  // namespace corvak::transcribe
