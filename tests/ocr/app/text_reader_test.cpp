/*
 * Covers the helper process that answers each request line with one reply line: its language
 * arguments, when it is kept or closed, how strictly replies are parsed, its time limits and the
 * tail kept of its standard error. A test installs a shell script as the program, and
 * read_with_text_reader starts it on demand and reuses it while it stays healthy. Process, clock
 * and timeout mark are shared by the whole test program, so the fixture clears them around each
 * test.
 */
#include "ocr/text_reader.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>

#include "makine/failures.h"
#include "makine/machine_clock.h"
#include "support/temp_home.h"

namespace corvak::ocr {
namespace {

namespace fs = std::filesystem;

// Each now() moves one second on, so a reader loop that polls reaches its
// deadline after as many looks as the limit has seconds.
class SteppingClock final : public MonotonicClock {
 public:
  // fetch_add returns the old value, so the first look gives second 1000 and the next 1001. Time
  // passes only by being looked at, which lets a 90-second limit run out almost at once.
  time_point now() const override { return time_point(std::chrono::seconds(ticks_.fetch_add(1))); }

 private:
  mutable std::atomic<std::int64_t> ticks_{1000};
};

class TextReaderTest : public testing::HomeTest {
 protected:
  void SetUp() override { reset_text_reader_for_tests(); }
  void TearDown() override {
    reset_text_reader_for_tests();
    // A stepping clock or an untaken timeout mark would otherwise carry over into the next test.
    makine::reset_clocks();
    (void)makine::take_ocr_timeout_mark();
  }

  // A corvak-ocr stand-in: writes its arguments to args.txt, then runs `body`.
  fs::path script(const std::string& body) {
    const fs::path p = root() / "fake-ocr";
    // The arguments overwrite args.txt at every start, so the file shows those of the latest
    // process. The stream closes with this statement, before the script can be run.
    std::ofstream(p) << "#!/bin/sh\necho \"$@\" > '" << (root() / "args.txt").string() << "'\n"
                     << body;
    ::chmod(p.c_str(), 0755);
    set_text_reader_environment({[p] { return p.string(); }, [] { return false; }});
    return p;
  }
  // Echoes every request back as its reply, after a line on standard error.
  void echo_script() {
    // An empty IFS and -r keep blanks and backslashes as sent, so a test picks the reply simply by
    // choosing the request.
    script("while IFS= read -r l; do echo \"teşhis: $l\" >&2; printf '%s\\n' \"$l\"; done\n");
  }
};

TEST_F(TextReaderTest, LanguageArgumentFollowsTheRegistryAndEndsWithEnglish) {
  struct Row {
    std::vector<std::string> codes;
    std::string tags;
  };
  // No language still gives English; zh expands to two tags; English keeps its place when listed
  // and is not added twice; an unknown code is dropped.
  const Row rows[] = {{{}, "en-US"},
                      {{"zh", "en"}, "zh-Hans,zh-Hant,en-US"},
                      {{"en", "tr"}, "en-US,tr-TR"},
                      {{"xx-yy", "tr"}, "tr-TR,en-US"}};
  for (const auto& row : rows) EXPECT_EQ(ocr_language_argument(row.codes), row.tags);

  echo_script();
  ASSERT_TRUE(read_with_text_reader({"{}"}));
  EXPECT_EQ(testing::read_file(root() / "args.txt"), "--diller en-US\n");
}

TEST_F(TextReaderTest, ChangedLanguagesCloseTheReaderAndEqualOnesDoNot) {
  echo_script();
  set_ocr_languages({"tr"});
  ASSERT_TRUE(read_with_text_reader({"{}"}));
  // The process id shows whether the same reader is still in use, which a running check alone
  // could not tell from a restart.
  const auto pid = makine::text_reader_handle().pid.load();
  EXPECT_NE(pid, 0u);
  set_ocr_languages({"tr"});
  EXPECT_TRUE(ocr_helper_running());
  EXPECT_EQ(makine::text_reader_handle().pid.load(), pid);
  // The change closes the reader at once, without waiting for a request. The next request starts a
  // new one, and args.txt then shows the new tags.
  set_ocr_languages({"tr", "en"});
  EXPECT_FALSE(ocr_helper_running());
  ASSERT_TRUE(read_with_text_reader({"{}"}));
  EXPECT_EQ(testing::read_file(root() / "args.txt"), "--diller tr-TR,en-US\n");
}

TEST_F(TextReaderTest, RepliesAreReadStrictlyAndABadOneClosesTheReader) {
  echo_script();
  struct Row {
    std::string reply;
    bool read;
  };
  // Refused are a null text, a repeated key, a box of three numbers, a number given as a string,
  // and anything after the object.
  const Row rows[] = {
      {R"({})", true},
      {R"({"text":"MERHABA"})", true},
      {R"({"path":"/x.jpg","kutular":[[0.1,0.2,0.3,0.4]],"dhash":"0123456789abcdef","netlik":12.5})",
       true},
      {R"({"text":null})", false},
      {R"({"text":"a","text":"b"})", false},
      {R"({"kutular":[[0.1,0.2,0.3]]})", false},
      {R"({"rev":"3"})", false},
      {R"({} x)", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reply);
    auto replies = read_with_text_reader({row.reply});
    EXPECT_EQ(replies.has_value(), row.read);
    // A refused reply also ends the process, so the row after it begins with a fresh start.
    EXPECT_EQ(ocr_helper_running(), row.read);
    if (!row.read) {
      EXPECT_EQ(replies.error(), ReaderFailure::Died);
    }
  }
  EXPECT_NE(
      log_text().find("yazı okuyucunun son teşhis satırı: teşhis: {\"kutular\":[[0.1,0.2,0.3]]}"),
      std::string::npos);

  // The first request fills each field the test checks. The second shows the defaults: a missing
  // text reads as empty, while the optional fields stay unset.
  auto full = read_with_text_reader(
      {R"({"path":"/x.jpg","text":"A","kutular":[[0.1,0.2,0.3,0.4]],"dhash":"0123456789abcdef","netlik":12.5,"dil":"tr","algila":true,"rev":3,"os":"Debian"})",
       "{}"});
  ASSERT_TRUE(full);
  ASSERT_EQ(full->size(), 2u);
  const OcrReply& r = *(*full)[0];
  EXPECT_EQ(r.text, "A");
  ASSERT_TRUE(r.kutular);
  ASSERT_EQ(r.kutular->size(), 1u);
  EXPECT_EQ((*r.kutular)[0], (TextBox{0.1, 0.2, 0.3, 0.4}));
  EXPECT_EQ(r.dhash, "0123456789abcdef");
  EXPECT_EQ(r.netlik, 12.5);
  EXPECT_EQ(r.dil, "tr");
  EXPECT_EQ(r.algila, true);
  EXPECT_EQ(r.rev, 3);
  EXPECT_EQ(r.os, "Debian");
  const OcrReply& empty = *(*full)[1];
  EXPECT_EQ(empty.text, "");
  EXPECT_FALSE(empty.hata || empty.kutular || empty.dhash || empty.netlik || empty.rev);
}

TEST_F(TextReaderTest, ARequestWithALineFeedIsNeverSentAndLaterRepliesStayInPlace) {
  echo_script();
  // The script would take the middle request for two lines and answer twice, shifting "iki" out of
  // its place. Its slot stays empty instead, so results still match requests by index.
  auto replies = read_with_text_reader(
      {R"({"text":"bir"})", "/kare\n{\"text\":\"sahte\"}", R"({"text":"iki"})"});
  ASSERT_TRUE(replies);
  ASSERT_EQ(replies->size(), 3u);
  EXPECT_EQ((*replies)[0]->text, "bir");
  EXPECT_FALSE((*replies)[1]);
  EXPECT_EQ((*replies)[2]->text, "iki");
}

TEST_F(TextReaderTest, ASilentReaderIsKilledAfterNinetyThenTwentySeconds) {
  auto clock = std::make_shared<SteppingClock>();
  makine::set_mono_clock(clock);
  // Never answers.
  script("read -r l; exec sleep 100000\n");
  // The two looks taken here move the clock as well, which is why the upper bounds leave some room
  // above the limit.
  auto elapsed = [&](auto&& run) {
    const auto before = clock->now();
    run();
    return std::chrono::duration_cast<std::chrono::seconds>(clock->now() - before).count();
  };
  auto first =
      elapsed([] { EXPECT_EQ(read_with_text_reader({"{}"}).error(), ReaderFailure::Died); });
  EXPECT_GE(first, 90);
  EXPECT_LE(first, 93);
  // Taking the mark also clears it. The first timeout is Excused; the next, from a reader that is
  // just as silent, is Plain.
  EXPECT_EQ(makine::take_ocr_timeout_mark(), makine::OcrTimeout::Excused);
  EXPECT_FALSE(ocr_helper_running());
  EXPECT_NE(log_text().find("OCR yardımcısı yanıt vermedi, süreç kapatılıyor"), std::string::npos);

  (void)read_with_text_reader({"{}"});
  EXPECT_EQ(makine::take_ocr_timeout_mark(), makine::OcrTimeout::Plain);

  // Answers once, then stalls: the shorter limit and the plain mark.
  script("read -r l; printf '{}\\n'; read -r l; exec sleep 100000\n");
  // Both calls are measured together, so the looks spent on the answered one come on top of the 20
  // seconds of the stalled one.
  auto warm = elapsed([] {
    ASSERT_TRUE(read_with_text_reader({"{}"}));
    EXPECT_FALSE(read_with_text_reader({"{}"}));
  });
  EXPECT_GE(warm, 20);
  EXPECT_LE(warm, 40);  // far below the first request's 90
  EXPECT_EQ(makine::take_ocr_timeout_mark(), makine::OcrTimeout::Plain);
}

TEST_F(TextReaderTest, AMissingProgramIsAStartFailure) {
  // The file is never created, so the start itself fails, which is reported apart from a reader
  // that dies later.
  set_text_reader_environment({[this] { return (root() / "yok").string(); }, [] { return false; }});
  EXPECT_EQ(read_with_text_reader({"{}"}).error(), ReaderFailure::NotStarted);
  EXPECT_NE(log_text().find("OCR yardımcısı başlatılamadı: "), std::string::npos);
}

TEST_F(TextReaderTest, StderrTailKeepsSixteenTrimmedLinesOf240Characters) {
  // Seventeen lines go into sixteen places, so "satır 0" falls out. The blank line that follows is
  // not kept, otherwise "satır 1" would be gone too.
  for (int i = 0; i < 17; ++i) keep_ocr_stderr_line("  satır " + std::to_string(i) + "  ");
  keep_ocr_stderr_line("   ");
  auto tail = ocr_stderr_tail();
  ASSERT_EQ(tail.size(), 16u);
  EXPECT_EQ(tail.front(), "satır 1");
  EXPECT_EQ(tail.back(), "satır 16");

  // Through the pipe reader: a 5000-byte line of two-byte letters.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::string line;
  for (int i = 0; i < 2500; ++i) line += "ş";
  // The last line has no line feed, so it must be kept when the pipe ends.
  line += "\nson";
  // Writing happens on its own thread so a full pipe cannot block the test before reading starts;
  // closing the end tells the reader there is no more.
  std::thread writer([&] {
    (void)write_all_to_pipe(fds[1], line);
    ::close(fds[1]);
  });
  read_ocr_helper_stderr(fds[0]);
  writer.join();
  tail = ocr_stderr_tail();
  ASSERT_EQ(tail.size(), 16u);
  // The limit counts characters and not bytes: 240 two-byte letters make 480 bytes, and no letter
  // is split.
  EXPECT_EQ(tail[14].size(), 480u);  // 240 characters of two bytes
  EXPECT_EQ(tail.back(), "son");
}

}  // namespace
}  // namespace corvak::ocr
