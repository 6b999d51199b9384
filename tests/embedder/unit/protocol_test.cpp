// The line reader and the answers of single lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include <unistd.h>

#include <thread>

#include "protocol.h"

using namespace corvak::embedder;

namespace {
// The lines a reader gives for `input`, with "!" before read errors and "#" for overlong lines.
std::vector<std::string> read_all(const std::string& input,
                                  size_t max_line = LineReader::kDefaultMaxLine) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  std::thread writer([&] {
    (void)!write(fds[1], input.data(), input.size());
    close(fds[1]);
  });
  LineReader reader(fds[0], max_line);
  std::vector<std::string> out;
  std::string line, error;
  for (;;) {
    auto s = reader.next(line, error);
    if (s == LineReader::Status::End) break;
    if (s == LineReader::Status::Error) {
      out.push_back("!" + error);
      break;
    }
    out.push_back(s == LineReader::Status::TooLong ? "#" : line);
  }
  writer.join();
  close(fds[0]);
  return out;
}
}  // namespace

TEST(LineReader, LinesEndsAndFaults) {
  EXPECT_EQ(read_all("a\r\nb\n\nlast"), (std::vector<std::string>{"a", "b", "", "last"}));
  EXPECT_EQ(read_all("ok\n\xc3\x28\nnever\n"),
            (std::vector<std::string>{"ok", "!girdi geçerli UTF-8 değil"}));
  EXPECT_EQ(read_all("\xed\xa0\x80\n"),
            (std::vector<std::string>{"!girdi geçerli UTF-8 değil"}));  // a surrogate
  EXPECT_EQ(read_all("şü\n"), (std::vector<std::string>{"şü"}));
  EXPECT_EQ(read_all(std::string(100, 'x') + "\nafter\n" + std::string(50, 'y'), 16),
            (std::vector<std::string>{"#", "after", "#"}));
}

// Lines that arrive after earlier ones were taken, as from a client that waits
// for each answer: the reader must find each line's end in the new bytes.
TEST(LineReader, LinesWrittenAfterEarlierOnesWereRead) {
  struct Row {
    std::string first, later;
    std::vector<std::string> lines;
  } rows[] = {
      {"{\"op\":\"query\",\"text\":\"merhaba dünya\"}\n",
       "{\"op\":\"ping\"}\nb\n",
       {"{\"op\":\"ping\"}", "b"}},
      {"same\n", "SAME\nx\n", {"SAME", "x"}},
      {"a\nlonger line\n", "s\nt\n", {"s", "t"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.first);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    LineReader reader(fds[0]);
    std::string line, error;
    ASSERT_EQ(write(fds[1], r.first.data(), r.first.size()), static_cast<ssize_t>(r.first.size()));
    // Take every line of the first write, so the reader holds nothing when the next comes.
    for (size_t n = std::count(r.first.begin(), r.first.end(), '\n'); n > 0; --n)
      ASSERT_EQ(reader.next(line, error), LineReader::Status::Line);
    // The input ends after the later lines, so a reader that misses a line's end
    // shows it as one merged line rather than blocking the test.
    ASSERT_EQ(write(fds[1], r.later.data(), r.later.size()), static_cast<ssize_t>(r.later.size()));
    close(fds[1]);
    std::vector<std::string> got;
    while (reader.next(line, error) == LineReader::Status::Line) got.push_back(line);
    EXPECT_EQ(got, r.lines);
    close(fds[0]);
  }
}

TEST(AnswerLine, JsonFaultsOpsAndQuit) {
  Operation echo = [](const std::string& op, const Json&) -> std::optional<Json> {
    if (op == "boom") throw std::runtime_error("patladı");
    if (op == "ping") return Json{{"ok", true}};
    return std::nullopt;
  };
  bool quit = false;
  EXPECT_FALSE(answer_line("   ", echo, quit));
  EXPECT_EQ(answer_line("{\"op\":\"ping\"}", echo, quit)->dump(), R"({"ok":true})");
  EXPECT_EQ(answer_line("\"ping\"", echo, quit)->dump(),
            R"({"error":"bilinmeyen işlem: ","ok":false})");
  EXPECT_EQ(answer_line("{\"op\":\"boom\"}", echo, quit)->dump(),
            R"({"error":"patladı","ok":false})");
  std::string fault = (*answer_line("{\"op\": tru}", echo, quit))["error"];
  EXPECT_TRUE(fault.ends_with(" at line 1 column 11")) << fault;
  fault = (*answer_line("[1e999]", echo, quit))["error"];
  EXPECT_TRUE(fault.find(" at line 1 column ") != std::string::npos) << fault;
  EXPECT_FALSE(answer_line(" {\"op\":\"quit\"} ", echo, quit));
  EXPECT_TRUE(quit);
}

TEST(AnswerLine, FloatsAsShortestNumbers) {
  EXPECT_EQ(float_array({0.0f, 1.0f, -2.0f, 0.1f, std::nanf(""), INFINITY}).dump(),
            "[0,1,-2,0.10000000149011612,null,null]");
}
