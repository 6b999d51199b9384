/*
 * Checks how curl is called and how its output is read, without starting curl or using the
 * network. An address and the desktop's proxy settings go into curl_command, which gives a program
 * and arguments or a refusal. Captured output goes through read_reply, which gives the body or an
 * error text. The desktop settings come from a test double that counts its reads, so a case can
 * also prove they were not consulted.
 */
#include "https/curl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "../support/temp_home.h"

namespace corvak {
namespace {

// Receipt needs the JSON boolean true under "received". The text "true", the number 1 and input
// that is not JSON all answer false instead of failing.
TEST(ReplyConfirmsReceipt, OnlyAnObjectWithReceivedTrue) {
  const std::pair<const char*, bool> rows[] = {
      {R"({"received":true})", true},
      {R"({"ok":1,"received":true})", true},
      {R"({"received":"true"})", false},
      {R"({"received":1})", false},
      {R"({"received":false})", false},
      {"[true]", false},
      {"", false},
      {"received", false},
      {R"({"other":true})", false},
  };
  for (const auto& [body, confirmed] : rows)
    EXPECT_EQ(https::reply_confirms_receipt(body), confirmed) << body;
}

TEST(CurlReply, BodyBeforeTheLastLineFeedStatusAfterIt) {
  struct Row {
    std::string output;
    std::expected<std::string, std::string> expected;
  };
  // Blanks around the status and one plus sign are accepted, so " +200 " is 200 but "++200" is
  // unreadable. The UTF-8 check covers the whole output before it is split: the two bytes E2 82
  // count as invalid because the line feed follows them, and in the last row index 4 is counted
  // from the leading line feed.
  const Row rows[] = {
      {"\n204", ""},
      {"{\"received\":true}\n200", "{\"received\":true}"},
      {"line one\nline two\n201", "line one\nline two"},
      {"\n +200 ", ""},
      {"204", ""},  // no line feed: everything is the status
      {"moved\n301", std::unexpected("sunucu 301 döndü")},
      {"\n999", std::unexpected("sunucu 999 döndü")},
      {"\nabc", std::unexpected("sunucu cevabı okunamadı")},
      {"\n", std::unexpected("sunucu cevabı okunamadı")},
      {"\n70000", std::unexpected("sunucu cevabı okunamadı")},
      {"\n-200", std::unexpected("sunucu cevabı okunamadı")},
      {"\n++200", std::unexpected("sunucu cevabı okunamadı")},
      {"ok\xFF\n200", std::unexpected("invalid utf-8 sequence of 1 bytes from index 2")},
      {"\xE2\x82\n200", std::unexpected("invalid utf-8 sequence of 2 bytes from index 0")},
      {"\xF0\x9F\x98X\n200", std::unexpected("invalid utf-8 sequence of 3 bytes from index 0")},
      {"\xED\xA0\x80\n200", std::unexpected("invalid utf-8 sequence of 1 bytes from index 0")},
      {"\n200\xE2\x82", std::unexpected("incomplete utf-8 byte sequence from index 4")},
  };
  for (const auto& row : rows)
    EXPECT_EQ(https::curl_detail::read_reply(row.output), row.expected) << row.output;
}

// Desktop proxy settings given by the test, counting how often they are read.
class GivenProxySettings : public SystemProxySettings {
 public:
  // Left empty, it stands for a desktop that gives no settings.
  std::optional<ProxyReading> reading;
  int reads = 0;
  std::optional<ProxyReading> read() override {
    ++reads;
    return reading;
  }
};

// The four proxy variables are unset while a test runs, so the machine's own proxy cannot change
// the expected arguments.
class CurlCommand : public testing::HomeTest {
 protected:
  // Whatever the machine has set is put back afterwards.
  testing::ScopedEnv https_lower{"https_proxy", std::nullopt},
      https_upper{"HTTPS_PROXY", std::nullopt}, all_lower{"all_proxy", std::nullopt},
      all_upper{"ALL_PROXY", std::nullopt};
  // A refused address is recorded as a failure and gives an empty list, so the caller's comparison
  // fails too instead of reading a missing command.
  std::vector<std::string> args_for(std::string_view url) {
    auto c = https::curl_command(url, settings);
    EXPECT_TRUE(c.has_value()) << url;
    if (!c) return {};
    EXPECT_EQ(c->program, "/usr/bin/curl");
    return c->args;
  }
  GivenProxySettings settings;
  using Args = std::vector<std::string>;
  // Curl honours -q, which skips its configuration file, only as the first argument, so the order
  // matters. The protocol limits are given separately for the first request and for redirects.
  const Args https_base = {"-q", "--proto", "=https", "--proto-redir", "=https"};
};

TEST_F(CurlCommand, HttpsOnlyWithTheDesktopProxyWhenTheEnvironmentNamesNone) {
  EXPECT_EQ(args_for("HTTPS://example.org/feed"), https_base);
  EXPECT_EQ(settings.reads, 1);

  settings.reading =
      ProxyReading{{"HTTPSEnable", "1"}, {"HTTPSProxy", "proxy.lan"}, {"HTTPSPort", "8080"}};
  Args with_proxy = https_base;
  with_proxy.insert(with_proxy.end(), {"--proxy", "http://proxy.lan:8080"});
  EXPECT_EQ(args_for("https://example.org/"), with_proxy);

  // A host alone does not switch a proxy on: with HTTPSEnable at 0 the SOCKS entry is used.
  // Without a port none is added to the address, and socks5h leaves name lookup to the proxy.
  settings.reading = ProxyReading{{"HTTPSEnable", "0"},
                                  {"HTTPSProxy", "proxy.lan"},
                                  {"SOCKSEnable", "1"},
                                  {"SOCKSProxy", "socks.lan"}};
  Args with_socks = https_base;
  with_socks.insert(with_socks.end(), {"--proxy", "socks5h://socks.lan"});
  EXPECT_EQ(args_for("https://example.org/"), with_socks);

  ::setenv("HTTPS_PROXY", "  \t", 1);  // blanks count as unset
  EXPECT_EQ(args_for("https://example.org/"), with_socks);
  // The count is kept here to show that a proxy named in the environment stops the desktop
  // settings from being read at all.
  const int reads = settings.reads;
  ::setenv("all_proxy", "http://env-proxy:3128", 1);  // curl reads it itself
  EXPECT_EQ(args_for("https://example.org/"), https_base);
  EXPECT_EQ(settings.reads, reads);
}

TEST_F(CurlCommand, PlainHttpOnlyToThisMachine) {
  settings.reading = ProxyReading{{"HTTPSEnable", "1"}, {"HTTPSProxy", "proxy.lan"}};
  // Plain http is allowed for the first request only; a redirect must go to https. The --noproxy
  // star keeps the request off every proxy, including the one set above.
  const Args loopback = {"-q",        "--proto", "=http,https", "--proto-redir", "=https",
                         "--noproxy", "*"};
  for (const char* url : {"http://127.0.0.1:8080/v1", "HTTP://LOCALHOST/x", "http://[::1]:9/",
                          "http://localhost?x"}) {
    EXPECT_EQ(args_for(url), loopback) << url;
  }
  EXPECT_EQ(settings.reads, 0);
  // These look local or harmless at first sight: a loopback address before @ is only user
  // information, localhost can begin a longer host name, and a leading dash would reach curl as an
  // option.
  for (const char* url : {"http://example.org/update", "http://127.0.0.1@example.org/",
                          "http://localhost.example.org/", "http://127.0.0.1:80x/",
                          "ftp://127.0.0.1/", "file:///etc/passwd", "-K/etc/x", ""}) {
    auto c = https::curl_command(url, settings);
    ASSERT_FALSE(c.has_value()) << url;
    EXPECT_EQ(c.error(), "yalnız https adreslerine istek gönderilir");
  }
}

TEST(ProxySettings, GnomeManualModeSwitchesKindsOn) {
  auto listing = [](const char* mode, const char* https_host, const char* socks_host) {
    return std::string("org.gnome.system.proxy mode '") + mode + "'\n" +
           "org.gnome.system.proxy.http host 'ignored.lan'\n"
           "org.gnome.system.proxy.http port 3128\n"
           "org.gnome.system.proxy.https host '" +
           https_host + "'\n" +
           "org.gnome.system.proxy.https port 8080\n"
           "org.gnome.system.proxy.socks host '" +
           socks_host + "'\n" + "org.gnome.system.proxy.socks port 0\n";
  };
  // Only manual mode gives a proxy. The https host wins over the socks host, and an empty host
  // counts as none, so the second row falls through to socks.
  const std::pair<std::string, std::optional<std::string>> rows[] = {
      {listing("manual", "proxy.lan", "socks.lan"), "http://proxy.lan:8080"},
      {listing("manual", "", "socks.lan"), "socks5h://socks.lan"},  // port 0: none given
      {listing("none", "proxy.lan", "socks.lan"), std::nullopt},
      {listing("auto", "proxy.lan", ""), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, proxy] : rows)
    EXPECT_EQ(https::proxy_from_reading(proxy_reading_from_gsettings(text)), proxy) << text;
}

}  // namespace
}  // namespace corvak
