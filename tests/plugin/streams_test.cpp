// The stream workers of a plugin program over real pipes: the output
// limits, the progress line syntax, the diagnostics text and a program
// that never reads its request.
#include "plugin/streams.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace corvak::plugin {
namespace {

struct Pipe {
  int read = -1, write = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    read = fds[0];
    write = fds[1];
  }
};

// Writes the bytes from another thread, in pieces, then closes the end.
std::thread feed(int fd, std::string bytes) {
  return std::thread([fd, bytes = std::move(bytes)] {
    std::string_view rest = bytes;
    while (!rest.empty()) {
      const ssize_t n = ::write(fd, rest.data(), std::min<std::size_t>(rest.size(), 65536));
      if (n <= 0) break;
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    ::close(fd);
  });
}

TEST(PluginStreams, StandardOutputComesBackWholeUpToFourMebibytes) {
  struct Case {
    std::size_t size;
    std::uint8_t flag;
  };
  for (const Case c :
       {Case{kPluginStdoutLimit, 0}, Case{kPluginStdoutLimit + 1, kStdoutLimitPassed}}) {
    SCOPED_TRACE(c.size);
    Pipe pipe;
    OutputLimitFlag flag{0};
    auto writer = feed(pipe.write, std::string(c.size, 'x'));
    auto out = collect_plugin_stdout(pipe.read, flag);
    writer.join();
    ASSERT_TRUE(out.has_value()) << out.error();
    EXPECT_EQ(flag.load(), c.flag);
    if (c.flag == 0)
      EXPECT_EQ(out->size(), c.size);
    else
      EXPECT_LE(out->size(), kPluginStdoutLimit);  // stops before the chunk that passed
  }
}

TEST(PluginStreams, TooMuchStandardErrorIsDrainedAndFlagged) {
  Pipe pipe;
  OutputLimitFlag flag{0};
  auto [tx, rx] = ProgressChannel::make(kPluginProgressQueue);
  auto writer = feed(pipe.write, std::string(600'000, 'e'));
  auto text = read_plugin_stderr(pipe.read, flag, std::move(tx));
  writer.join();  // the writer got to the end: nothing was left in the pipe
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(flag.load(), kStderrLimitPassed);

  // The first limit passed is the one kept.
  OutputLimitFlag first{kStdoutLimitPassed};
  Pipe again;
  auto [tx2, rx2] = ProgressChannel::make(kPluginProgressQueue);
  auto writer2 = feed(again.write, std::string(600'000, 'e'));
  (void)read_plugin_stderr(again.read, first, std::move(tx2));
  writer2.join();
  EXPECT_EQ(first.load(), kStdoutLimitPassed);
}

TEST(PluginStreams, ProgressLineSyntax) {
  struct Case {
    std::string line;
    std::optional<PluginProgress> progress;
  };
  const Case cases[] = {
      {"@progress 3/10", PluginProgress{3, 10}},
      {"@progress   3 / 10", PluginProgress{3, 10}},
      {"@progress +3/10", PluginProgress{3, 10}},
      {"@progress 3", std::nullopt},
      {"@progress -1/10", std::nullopt},
      {"@progress 3/10/20", std::nullopt},
      {"@progress\t3/10", std::nullopt},
      {"@PROGRESS 3/10", std::nullopt},
      {"@progress 5/2", PluginProgress{5, 2}},
      {"@progress 18446744073709551615/1", PluginProgress{18446744073709551615u, 1}},
      {"@progress 18446744073709551616/1", std::nullopt},
      {"@progress ++3/10", std::nullopt},
      {"@progress /10", std::nullopt},
      {"  @progress 1/2\r", PluginProgress{1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    std::string diagnostics;
    auto [tx, rx] = ProgressChannel::make(kPluginProgressQueue);
    handle_plugin_stderr_line(c.line, diagnostics, tx);
    tx.close();
    EXPECT_EQ(rx.try_recv(), c.progress);
    // A progress line never enters the text; any other line does.
    EXPECT_EQ(diagnostics.empty(), c.progress.has_value()) << diagnostics;
  }
}

TEST(PluginStreams, DiagnosticsTextKeepsLinesTrimmedShortAndWholeCharacters) {
  const std::string long_line(10'000, 'a');
  // "ç" is two bytes: 3999 'b's then "ç" cuts inside it at 4000 bytes.
  const std::string cut_line = std::string(3999, 'b') + "\xc3\xa7" + "tail";
  struct Case {
    std::string name;
    std::string stderr_bytes;
    std::string expected;
  };
  const Case cases[] = {
      {"blank lines stay", "one\n\n two \n", "one\n\ntwo"},
      {"a last line without LF", "one\nlast", "one\nlast"},
      {"an empty last line is not one", "one\n", "one"},
      {"a broken character becomes U+FFFD", "abc\xc3\n", "abc\xef\xbf\xbd"},
      {"progress is not text", "@progress 1/2\nreal\n", "real"},
      {"a long line keeps 4000 bytes", long_line + "\n", std::string(4000, 'a')},
      // The kept 4000 bytes end inside "ç", which decodes as U+FFFD; the
      // text is then cut back to 4000 bytes on a character boundary.
      {"a cut character never splits the text", cut_line + "\n", std::string(3999, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    OutputLimitFlag flag{0};
    auto [tx, rx] = ProgressChannel::make(kPluginProgressQueue);
    auto writer = feed(pipe.write, c.stderr_bytes);
    auto text = read_plugin_stderr(pipe.read, flag, std::move(tx));
    writer.join();
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, c.expected);
    EXPECT_EQ(flag.load(), 0);
  }
}

TEST(PluginStreams, FastProgressLeavesAtMostTheQueueWaiting) {
  std::string lines;
  for (int i = 0; i < 300; ++i) lines += "@progress " + std::to_string(i) + "/300\n";
  Pipe pipe;
  OutputLimitFlag flag{0};
  auto [tx, rx] = ProgressChannel::make(kPluginProgressQueue);
  auto writer = feed(pipe.write, lines);
  auto text = read_plugin_stderr(pipe.read, flag, std::move(tx));
  writer.join();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(rx.waiting(), kPluginProgressQueue);
  EXPECT_EQ(rx.try_recv(), (PluginProgress{0, 300}));  // the earliest are kept
  EXPECT_EQ(*text, "");
}

TEST(PluginStreams, AProgramThatNeverReadsItsRequestGivesABrokenPipe) {
  Pipe pipe;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipe.read, 0);
    ::close(pipe.read);
    ::close(pipe.write);
    ::execl("/bin/true", "true", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe.read);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The default SIGPIPE would end this test process here.
  auto written = write_plugin_stdin(pipe.write, std::string(1 << 20, 'r'));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().find("Broken pipe"), std::string::npos) << written.error();
}

}  // namespace
}  // namespace corvak::plugin
