// The text engine client against a fake corvak-embedder (a small script of the
// tests): one child kept between requests, the answer checks, the limits, the
// cancels and what every failure leaves behind.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

#include "makine/engines.h"
#include "makine/gate_readings.h"
#include "makine/heavy_slots.h"
#include "text_engine_support.h"

namespace corvak::metin_motoru {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Texts = std::vector<std::string>;
using corvak::testing::read_file;

// Forty times faster than the steady clock: 120 s pass in 3 s.
class FastClock final : public MonotonicClock {
 public:
  // Scales only the time since construction, so the first reading stays close to the real clock
  // and later ones keep their order: 50 ms of real time reads as 2 s.
  time_point now() const override {
    const auto real = std::chrono::steady_clock::now();
    return start_ + (real - start_) * 40;
  }

 private:
  // Taken once, because each reading is measured from this point; a start that moved would shrink
  // the scaled span.
  time_point start_ = std::chrono::steady_clock::now();
};

// Counts the running heavy jobs listed under "metin", so jobs of other kinds do not disturb the
// checks. One means an engine holds its ticket, zero that the ticket was given back.
std::size_t text_slots_held() {
  return static_cast<std::size_t>(
      std::ranges::count(makine::heavy_slots().view().calisan, std::string("metin")));
}

// Takes the slot's mutex for the look, so the caller must not hold it already. -1 stands for a
// slot without an engine; tests keep an earlier pid and compare it to tell reuse from a new child.
pid_t idle_pid() {
  auto& slot = text_engine_slot();
  std::lock_guard l(slot.mutex);
  return slot.engine ? slot.engine->pid() : -1;
}

class TextEngineTest : public corvak::testing::TextEngineHomeTest {};

// An empty list is a success with an empty result, not an error, and it must return before a child
// is started or a heavy slot is taken.
TEST_F(TextEngineTest, NoTextsStartNothing) {
  auto none = text_engine_request("passage", Texts{}, {});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(starts(), 0u);
  EXPECT_EQ(text_slots_held(), 0u);
}

// Follows the slot through a whole cycle: a start, reuse by a request with another op, a close
// after a failed text, and a fresh start for the request after that.
TEST_F(TextEngineTest, ASecondRequestReusesTheChildAndAFailureMeansANewOne) {
  plan(R"({"fail_text":"bozuk"})");
  auto first = text_engine_request("passage", Texts{"bir", "iki"}, {});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_EQ(first->size(), 2u);
  // Kept beyond the failure below, where it shows first that the child was reused and then that it
  // was reaped.
  const pid_t pid = idle_pid();
  EXPECT_GT(pid, 0);
  EXPECT_EQ(text_slots_held(), 1u) << "a running engine holds one heavy slot";
  EXPECT_NE(text_engine_slot().last_use.load(), 0u);
  EXPECT_NE(requests().find(R"(1 {"op":"passage","text":"bir"})"), std::string::npos)
      << "op and text, in that order";
  EXPECT_NE(read_file(folder() / "starts").find("--e5 " + folder().string()), std::string::npos);

  auto second = text_engine_request("query", Texts{"üç"}, {});
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(idle_pid(), pid);
  EXPECT_EQ(starts(), 1u);

  auto failed = text_engine_request("passage", Texts{"bozuk"}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "metin motoru: çıkarım başarısız");
  EXPECT_EQ(idle_pid(), -1) << "a failed request's engine is closed";
  EXPECT_EQ(text_slots_held(), 0u);
  // The use time returns to zero together with the engine, just as it does when an idle engine is
  // closed.
  EXPECT_EQ(text_engine_slot().last_use.load(), 0u);
  EXPECT_EQ(process_state(pid), '?') << "killed and reaped";

  ASSERT_TRUE(text_engine_request("passage", Texts{"dört"}, {}).has_value());
  EXPECT_EQ(starts(), 2u);
  EXPECT_NE(idle_pid(), pid);
  EXPECT_EQ(text_slots_held(), 1u);
}

// The child ends on the middle one of three texts, so the test sees both sides of the failure: the
// text before it was answered, the one after it must not be sent.
TEST_F(TextEngineTest, AnEngineThatEndsOnARequestFailsThatRequestOnly) {
  // corvak-embedder ends on a line it cannot take; the request that sent it
  // fails, and the next one gets an engine of its own.
  plan(R"({"exit_text":"son"})");
  ASSERT_TRUE(text_engine_request("passage", Texts{"bir"}, {}).has_value());
  const pid_t pid = idle_pid();
  auto ended = text_engine_request("passage", Texts{"iki", "son", "üç"}, {});
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "metin motoru: stdout kapandı");
  EXPECT_EQ(idle_pid(), -1);
  EXPECT_EQ(text_slots_held(), 0u);
  EXPECT_EQ(process_state(pid), '?') << "reaped";
  EXPECT_EQ(requests().find("üç"), std::string::npos) << "nothing is sent after the failed text";

  auto next = text_engine_request("query", Texts{"dört"}, {});
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_EQ(starts(), 2u);
  EXPECT_NE(idle_pid(), pid);
}

// 0xFF and 0xFE can never occur in UTF-8, and the final 0xC3 opens a two-byte character that never
// comes. Each of the three becomes its own U+FFFD, written ef bf bd in the expected line.
TEST_F(TextEngineTest, ATextThatIsNotUtf8GoesOutAsAUtf8Line) {
  // Texts from the catalogue may hold bytes that are not UTF-8 (a cut
  // transcript); the request line stays UTF-8, with U+FFFD in their place,
  // so the engine (which ends on a line that is not UTF-8) keeps serving.
  auto answered = text_engine_request("passage", Texts{"deniz\xff\xfe kenar\xc3", "kum"}, {});
  ASSERT_TRUE(answered.has_value()) << answered.error();
  EXPECT_EQ(answered->size(), 2u);
  EXPECT_NE(
      requests().find(
          "1 {\"op\":\"passage\",\"text\":\"deniz\xef\xbf\xbd\xef\xbf\xbd kenar\xef\xbf\xbd\"}"),
      std::string::npos)
      << requests();
  EXPECT_EQ(requests().find("(not UTF-8)"), std::string::npos);
  // A further answer with still one start shows that the child survived the repaired text.
  ASSERT_TRUE(text_engine_request("query", Texts{"dalga"}, {}).has_value());
  EXPECT_EQ(starts(), 1u);
}

// Two callers at once must share one child: the second waits for the first to finish instead of
// starting an engine beside it.
TEST_F(TextEngineTest, ARequestWhileAnotherRunsWaitsAndUsesTheSameChild) {
  plan(R"({"delay":0.3})");
  auto first = std::async(std::launch::async, [] {
    return text_engine_request("passage", Texts{"a", "b"}, {});
  });
  // Places the second request inside the first one's 0.3 s delay; without the pause it could
  // arrive first and nothing would overlap as planned.
  std::this_thread::sleep_for(100ms);
  auto second = text_engine_request("query", Texts{"c"}, {});
  ASSERT_TRUE(second.has_value()) << second.error();
  ASSERT_TRUE(first.get().has_value());
  EXPECT_EQ(starts(), 1u);
}

// Runs one request per canned answer. An accepted vector must come back with 384 elements and
// length 1; a refused answer must leave neither a child nor a held slot.
TEST_F(TextEngineTest, AnswersAreCheckedAndMadeUnitVectors) {
  std::string zeros = "[0", twos = "[2", wide = "[1";
  // The opening element is already in the string, so counting from 1 gives 384 elements for zeros
  // and twos, and 512 for wide.
  for (int i = 1; i < 384; ++i) zeros += ",0", twos += ",2";
  for (int i = 1; i < 512; ++i) wide += ",1";
  zeros += "]", twos += "]", wide += "]";
  // The line limit is tried on both sides: 131072 bytes pass, 131073 do not. The other rows also
  // fix the order of checks: a false "ok" is reported although its one-element vector has the
  // wrong size, and an empty or non-number vector gets its own message instead of a size error.
  struct Case {
    std::string plan;
    std::string error;  // empty: a vector comes back
  } cases[] = {
      {R"({"line_bytes":131072})", ""},
      {R"({"line_bytes":131073})", "metin motoru: yanıt satırı sınırı aşıldı"},
      {R"({"reply":{"ok":false,"vec":[1]}})", "metin motoru: çıkarım başarısız"},
      {R"({"reply":{"ok":"true"}})", "metin motoru: çıkarım başarısız"},
      {R"({"reply":{"ok":true}})", "metin motoru: vektör eksik"},
      {R"({"reply":{"ok":true,"vec":)" + wide + "}}", "metin motoru: boyut 512, beklenen 384"},
      {R"({"reply":{"ok":true,"vec":)" + zeros + "}}", "metin motoru: sıfır norm"},
      {R"({"reply":{"ok":true,"vec":["1"]}})", "metin motoru: sayı olmayan eleman"},
      {R"({"reply":{"ok":true,"vec":[]}})", "metin motoru: boş vektör"},
      {R"({"raw":"{\"ok\":tru"})", "metin motoru: geçersiz JSON: "},
      {R"({"ready":"bad"})", "metin motoru hazır değil"},
      {R"({"ready":"no_stdin"})", "metin motoruna yazılamadı: "},
      {R"({"reply":{"ok":true,"vec":)" + twos + "}}", ""},
  };
  for (const Case& c : cases) {
    // Cut short because the rows with full vectors would fill the trace with hundreds of numbers.
    SCOPED_TRACE(c.plan.substr(0, 60));
    // Closes the engine of the previous row, so the plan written next meets a fresh start; the
    // environment is installed again after the reset.
    reset_text_engine_for_tests();
    metin_motoru::set_text_engine_environment(
        {[] { return std::optional<std::string>(corvak::testing::kFakeTextEngine); },
         [] { return false; }});
    plan(c.plan);
    auto got = text_engine_request("passage", Texts{"deniz"}, {});
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error();
      ASSERT_EQ(got->size(), 1u);
      ASSERT_EQ((*got)[0].size(), 384u);
      // Summed in double, so that rounding over 384 terms stays well below the 1e-6 tolerance.
      double sq = 0;
      for (float v : (*got)[0]) sq += double(v) * v;
      EXPECT_NEAR(std::sqrt(sq), 1.0, 1e-6);
      if (c.plan.find("\"vec\":[2") != std::string::npos) {
        // A vector of 384 twos has length 2 * sqrt(384), about 39.19, so each element becomes 2 /
        // 39.19, about 0.051, which is 1 / sqrt(384).
        EXPECT_FLOAT_EQ((*got)[0][200], 1.0f / std::sqrt(384.0f));
      }
    } else {
      ASSERT_FALSE(got.has_value());
      // Only the beginning is compared, since some messages, such as the one for invalid JSON, go
      // on with details that the table leaves open.
      EXPECT_EQ(got.error().substr(0, c.error.size()), c.error);
      EXPECT_EQ(text_slots_held(), 0u) << "the ticket is given back on every path";
      EXPECT_EQ(idle_pid(), -1);
    }
  }
}

// Both conditions must be found before anything is launched, which is why the start count and the
// held slots stay at zero.
TEST_F(TextEngineTest, WhatIsMissingBeforeAStartIsNamed) {
  struct Case {
    const char* name;
    bool model;
    bool program;
    std::string error;
  } cases[] = {
      {"model", false, true, "metin motoru: model dosyaları eksik"},
      {"program", true, false, "metin motoru: corvak-embedder bulunamadı"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reset_text_engine_for_tests();
    // Writes the files again in each round; otherwise the tokenizer removed for the first case
    // would still be missing in the second and hide its error.
    install_model();
    if (!c.model) fs::remove(folder() / "tokenizer.json");
    // Captures the case by value, because the installed function may be called after the loop's
    // reference has moved on.
    set_text_engine_environment({[c]() -> std::optional<std::string> {
                                   if (!c.program) return std::nullopt;
                                   return std::string(corvak::testing::kFakeTextEngine);
                                 },
                                 [] { return false; }});
    auto got = text_engine_request("passage", Texts{"a"}, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
    EXPECT_EQ(starts(), 0u);
    EXPECT_EQ(text_slots_held(), 0u);
  }
}

// One raise must reach a request in either position: the one the child is working on and the one
// queued behind it.
TEST_F(TextEngineTest, ARaisedGenerationCancelsTheWaiterAndTheRunningRequest) {
  plan(R"({"delay":3})");
  auto first =
      std::async(std::launch::async, [] { return text_engine_request("passage", Texts{"a"}, {}); });
  // Waits up to 2 s for the fake to log the first request, so that the raise hits a request
  // already at the child. Its 3 s delay leaves room for the second caller to queue.
  for (int i = 0; i < 200 && requests().empty(); ++i) std::this_thread::sleep_for(10ms);
  auto waiter =
      std::async(std::launch::async, [] { return text_engine_request("query", Texts{"b"}, {}); });
  std::this_thread::sleep_for(100ms);
  raise_text_engine_generation();
  auto waited = waiter.get();
  ASSERT_FALSE(waited.has_value());
  EXPECT_EQ(waited.error(), "metin motoru: istek iptal edildi");
  auto running = first.get();
  ASSERT_FALSE(running.has_value());
  EXPECT_EQ(running.error(), "metin motoru: istek iptal edildi");
  EXPECT_EQ(idle_pid(), -1);
  EXPECT_EQ(text_slots_held(), 0u);
}

// A child that never reports ready keeps the request in its start-up wait, where first the
// caller's cancel test and then the time limit must end it.
TEST_F(TextEngineTest, TheCancelTestEndsARequestAndAHelperWithoutReadyLineTimesOut) {
  plan(R"({"ready":"silent"})");
  // Atomic because the request's thread reads it while this thread sets it.
  std::atomic<bool> cancel{false};
  auto cancelled = std::async(std::launch::async, [&] {
    return text_engine_request("passage", Texts{"a"}, [&] { return cancel.load(); });
  });
  std::this_thread::sleep_for(200ms);
  cancel = true;
  auto got = cancelled.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), "metin motoru: istek iptal edildi");

  // Installed only after the cancel part, so that part runs on real time; the fixture's tear-down
  // resets the clocks.
  makine::set_mono_clock(std::make_shared<FastClock>());
  auto timed_out = text_engine_request("passage", Texts{"a"}, {});
  ASSERT_FALSE(timed_out.has_value());
  EXPECT_EQ(timed_out.error(), "metin motoru: zaman aşımı");
  // The index's retries lean on the traced form telling the two apart.
  const auto traced_cancel = text_engine_request_traced("passage", Texts{"a"}, [] { return true; });
  ASSERT_FALSE(traced_cancel.has_value());
  // The flag separates a cancel from a timeout, so a caller need not compare message texts.
  EXPECT_TRUE(traced_cancel.error().cancelled);
  EXPECT_EQ(traced_cancel.error().text, "metin motoru: istek iptal edildi");
  const auto traced_late = text_engine_request_traced("passage", Texts{"a"}, {});
  ASSERT_FALSE(traced_late.has_value());
  EXPECT_FALSE(traced_late.error().cancelled);
  EXPECT_EQ(text_slots_held(), 0u);
}

// Eleven chunks come in: one blank, one long, then warnings 3 to 11. The limit of eight is used up
// by the long one and warnings 3 to 9, so 10 and 11 must not appear.
TEST_F(TextEngineTest, OnlyTheFirstEightStderrChunksAreLoggedEachCut) {
  // One chunk per request; each logged one is awaited before the next comes,
  // so no two chunks meet in one read.
  nlohmann::json chunks = nlohmann::json::array();
  chunks.push_back("   \n");  // blank: not counted
  chunks.push_back("uzun " + std::string(1000, 'y'));
  for (int i = 3; i <= 11; ++i) chunks.push_back("uyarı " + std::to_string(i) + "\n");
  plan(nlohmann::json{{"stderr_each", chunks}}.dump());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    ASSERT_TRUE(text_engine_request("passage", Texts{"a"}, {}).has_value());
    // The warnings' numbers run one ahead of their index: chunk 2 is "uyarı 3" and chunk 8 is
    // "uyarı 9".
    const std::string awaited = i == 1 ? "uzun" : "uyarı " + std::to_string(i + 1);
    // Waits up to 5 s, and only for indices 1 to 8; the blank chunk and the last two never reach
    // the log, so waiting for them would only use up the time.
    for (int t = 0; i >= 1 && i <= 8 && t < 500 && log_text().find(awaited) == std::string::npos;
         ++t)
      std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(300ms);  // the last chunks are read and dropped
  const std::string log = log_text();
  EXPECT_EQ(count_of(log, "[hata] metin motoru: "), 8u);
  // "uzun " is five characters, so 595 of the 1000 letters fit into 600. The newline in the
  // pattern proves that the text stops there.
  EXPECT_NE(log.find("metin motoru: uzun " + std::string(595, 'y') + "\n"), std::string::npos)
      << "600 characters at most";
  EXPECT_NE(log.find("metin motoru: uyarı 9"), std::string::npos);
  EXPECT_EQ(log.find("metin motoru: uyarı 10"), std::string::npos);
}

// Three ways to end a child: the closer with an age limit, the closer after a work queue, which
// spares an engine with a recent query, and the stop at exit, which does not wait for a running
// request.
TEST_F(TextEngineTest, TheIdleClosersAndTheExitStop) {
  ASSERT_TRUE(text_engine_request("passage", Texts{"a"}, {}).has_value());
  const pid_t pid = idle_pid();
  EXPECT_FALSE(makine::close_idle_text_engine(20)) << "used just now";
  EXPECT_TRUE(makine::close_idle_text_engine(0));
  EXPECT_EQ(idle_pid(), -1);
  EXPECT_EQ(process_state(pid), '?');
  EXPECT_EQ(text_engine_slot().last_use.load(), 0u);
  EXPECT_EQ(text_slots_held(), 0u);

  // A query a moment ago keeps the engine past the end of a work queue.
  ASSERT_TRUE(text_engine_request("query", Texts{"b"}, {}).has_value());
  // Set by hand, so the outcome rests on a known query time: now keeps the engine, 61 s ago lets
  // it close.
  text_engine_slot().last_query = makine::wall_ms();
  makine::close_idle_engines();
  EXPECT_NE(idle_pid(), -1);
  text_engine_slot().last_query = makine::wall_ms() - 61'000;
  makine::close_idle_engines();
  EXPECT_EQ(idle_pid(), -1);
  EXPECT_EQ(text_engine_slot().last_query.load(), 0u);

  // The exit kills the child a running request uses.
  plan(R"({"delay":30})");
  // The engine was closed just above, so this request starts a new child, which takes the plan
  // with the 30 s delay.
  auto running =
      std::async(std::launch::async, [] { return text_engine_request("passage", Texts{"c"}, {}); });
  // Looks for this very text, because the log may already hold the earlier requests and a test for
  // an empty log would pass too soon.
  for (int i = 0; i < 200 && requests().find("\"c\"") == std::string::npos; ++i)
    std::this_thread::sleep_for(10ms);
  makine::stop_analysis_engines(true);
  // Five seconds is far below the fake's 30 s delay, so a result in time can only come from the
  // stop and not from an answer.
  ASSERT_EQ(running.wait_for(5s), std::future_status::ready);
  EXPECT_FALSE(running.get().has_value());
  EXPECT_EQ(text_slots_held(), 0u);
}

}  // namespace
}  // namespace corvak::metin_motoru
