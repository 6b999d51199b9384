/*
 * Checks the address rules of desktop_links with tables of inputs and expected answers, and the
 * one-line text of describe_system with a reader that serves files from a map, so that the result
 * does not depend on the machine running the test.
 */
#include <gtest/gtest.h>

#include "app/system_description.h"
#include "app_services/desktop_links.h"

#include <map>

namespace corvak {
namespace {

TEST(DesktopLinks, WebAddresses) {
  struct Row {
    std::string url;
    bool ok;
  } rows[] = {
      {"https://corvak.app/yardim", true},
      {"https://CORVAK.App", true},
      {"https://www.openstreetmap.org/#map=12/41/29", true},
      {"http://corvak.app/", false},
      {"https://corvak.app:443/", false},
      {"https://user@corvak.app/", false},
      {"https://corvak.app/a b", false},
      {"https://corvak.app/\u00a0", false},
      {"https://corvak.app/\x7f", false},
      {"https://evil.example/", false},
      {"https://corvak.app.evil.example/", false},
      {"https://corvak.app/" + std::string(2048 - 19, 'a'), true},
      {"https://corvak.app/" + std::string(2049 - 19, 'a'), false},
      {"", false},
  };
  for (const auto& r : rows) EXPECT_EQ(app_services::is_allowed_web_address(r.url), r.ok) << r.url;
}

TEST(DesktopLinks, MailDrafts) {
  const std::string base = "mailto:destek@corvak.app";
  // Only subject and body pass, each at most once and with its "=". An encoded line break is
  // accepted in the body but not in the subject, and %FF is refused because it is not valid UTF-8.
  struct Row {
    std::string url;
    bool ok;
  } rows[] = {
      {base, true},
      {base + "?", true},
      {base + "?subject=Merhaba&body=Sat%C4%B1r%0Aiki", true},
      {base + "?body=x&subject=y", true},
      {base + "?subject=", true},
      {base + "?subject=a&subject=b", false},
      {base + "?cc=x", false},
      {base + "?subject", false},
      {base + "?subject=a&&body=b", false},
      {base + "?subject=a+b", false},
      {base + "?subject=a b", false},
      {base + "?subject=a%0Ab", false},
      {base + "?subject=%FF", false},
      {"mailto:other@corvak.app", false},
      {base + "x", false},
      {base + "?body=" + std::string(8200, 'a'), false},
  };
  for (const auto& r : rows) EXPECT_EQ(app_services::is_valid_mail_draft(r.url), r.ok) << r.url;
}

TEST(SystemDescription, FromSystemFiles) {
  std::map<std::string, std::string> files = {
      {"/etc/os-release",
       "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"},
      {"/sys/class/dmi/id/sys_vendor", "LENOVO\n"},
      {"/sys/class/dmi/id/product_name", "ThinkPad X1\n"},
      {"/proc/cpuinfo", "processor\t: 0\nmodel name\t: AMD Ryzen 7 7840U\n"},
      {"/proc/meminfo", "MemTotal:       16777215 kB\n"},
  };
  // A path missing from the map answers like a file that cannot be read.
  auto reader = [&](const std::filesystem::path& p) -> std::optional<std::string> {
    auto it = files.find(p.string());
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  // 16777215 kB is one short of 16 * 1048576, so the expected 15 GB shows that the size is rounded
  // down.
  EXPECT_EQ(
      app::describe_system(reader),
      "Linux Debian GNU/Linux 12 (bookworm) · LENOVO ThinkPad X1 · AMD Ryzen 7 7840U · 15 GB");
  files["/proc/meminfo"] = "MemTotal: lots kB\n";
  // Without the product name the vendor is left out as well, although its file is still there.
  files.erase("/sys/class/dmi/id/product_name");
  EXPECT_EQ(app::describe_system(reader),
            "Linux Debian GNU/Linux 12 (bookworm) · AMD Ryzen 7 7840U");
  // The processor is still readable, but without a system name it is dropped too.
  files.erase("/etc/os-release");
  EXPECT_EQ(app::describe_system(reader), "Linux (bilinmiyor)");
}

}  // namespace
}  // namespace corvak
