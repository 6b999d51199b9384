/*
 * Checks the line-based JSON exchange in both directions: values written as one line each, and
 * text split into lines and parsed. The reading tests keep blank input, bad input and a request to
 * stop apart.
 */
#include "corvak_tool/json_lines.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <vector>

namespace corvak::tools {
namespace {

TEST(JsonLines, WriterEmitsOneCompactLinePerValue) {
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  LineWriter w(f);
  ASSERT_TRUE(w.write(nlohmann::json{{"ok", true}}));
  // The line break inside the text must come out as a backslash and an n, or the value would
  // spread over two lines.
  ASSERT_TRUE(w.write(nlohmann::json{{"text", "a\nb"}}));
  // Needed between writing and reading the same stream; it also flushes what was written.
  std::rewind(f);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_EQ(std::string(buf, n), "{\"ok\":true}\n{\"text\":\"a\\nb\"}\n");
}

TEST(JsonLines, ParseLineSeparatesBlankBadAndGood) {
  // A blank line gives neither a value nor an error, which sets it apart from bad JSON.
  EXPECT_FALSE(parse_line("   ").value);
  EXPECT_TRUE(parse_line("   ").error.empty());
  auto bad = parse_line("{nope");
  EXPECT_FALSE(bad.value);
  EXPECT_FALSE(bad.error.empty());
  auto good = parse_line(R"({"op":"ping"})");
  ASSERT_TRUE(good.value);
  EXPECT_EQ((*good.value)["op"], "ping");
}

TEST(JsonLines, ForEachLineSkipsBlanksStripsCrAndStopsOnRequest) {
  std::istringstream in("a\r\n\n  \nb\nquit\nc\n");
  std::vector<std::string> seen;
  for_each_line(in, [&](const std::string& l) {
    seen.push_back(l);
    // Returning false ends the loop after this line, so "quit" is still seen but "c" is not.
    return l != "quit";
  });
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "quit"}));
}

TEST(JsonLines, InvalidUtf8IsReplacedNotThrown) {
  nlohmann::json v = {{"p", std::string("a\xff")}};
  // The lone 0xFF byte becomes U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(dump_compact(v), "{\"p\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace corvak::tools
