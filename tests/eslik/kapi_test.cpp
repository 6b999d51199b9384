// Driving the gateway program, with stand-in programs in its place.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "eslik/src/arayuz.h"
#include "eslik/src/kapi.h"
#include "platform/processes.h"
#include "support/temp_dir.h"

namespace corvak::eslik {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Kind = GatewayEvent::Kind;

std::string stand_in(const fs::path& folder, const std::string& name, const std::string& script) {
  const auto path = folder / name;
  std::ofstream(path) << "#!/bin/sh\n" << script;
  fs::permissions(path, fs::perms::owner_all);
  return path.string();
}

// Whether the process has exited and waits to be reaped, within ten seconds.
bool becomes_zombie(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    if (const auto row = read_process_row(pid); row && row->state == 'Z') return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

std::vector<GatewayEvent> all_events(GatewayEvents& events) {
  std::vector<GatewayEvent> out;
  while (auto e = events.receive(20s)) {
    out.push_back(*e);
    if (e->kind == Kind::Ended) break;
  }
  return out;
}

TEST(GatewayControl, StartLineThenKeysThenCikClosesIt) {
  corvak::testing::TempDir dir;
  const auto seen = dir.path() / "seen";
  auto program = stand_in(dir.path(), "kapi", "cat > '" + seen.string() + "'\n");
  Key32 psk{};
  psk.fill(0xab);
  {
    auto started = start_gateway(program, "m1", "Masa \"Mac\"", 4001, 4002, {});
    ASSERT_TRUE(started) << started.error();
    ASSERT_TRUE(send_gateway_keys(*started->first, {{"t1", psk}}));
    stop_gateway(*started->first);
    EXPECT_EQ(write_gateway_line(*started->first, {{"komut", "x"}}).error(), "kapı kapalı");
  }
  EXPECT_EQ(corvak::testing::read_file(seen),
            R"({"ad":"Masa \"Mac\"","ic_ana":4001,"ic_eslesme":4002,"komut":"basla","mac":"m1"})"
            "\n"
            R"({"komut":"anahtarlar","telefonlar":[]})"
            "\n"
            R"({"komut":"anahtarlar","telefonlar":[{"id":"t1","psk":")" +
                hex_encode(psk) +
                R"("}]})"
                "\n"
                R"({"komut":"cik"})"
                "\n");
}

TEST(GatewayControl, OutputBecomesEventsInOrder) {
  corvak::testing::TempDir dir;
  const std::string long_m(10000, 'u');
  auto program = stand_in(
      dir.path(), "kapi",
      "printf '%s\\n' '{\"olay\":\"hazir\"}' '{\"olay\":\"baglanti\"}' "
      "'{\"olay\":\"baglanti\",\"tur\":\"tls\"}' '{\"olay\":\"hata\",\"m\":\"yerel_ag_izni\"}' "
      "'{\"olay\":\"not\",\"m\":\"" +
          long_m +
          "\"}' '{\"olay\":\"yeni\",\"m\":null}' "
          "'düz metin' '{\"m\":\"olaysız\"}' '{\"olay\":\"hata\",\"m\":5}'\n"
          "printf 'satir\\r\\n' >&2\n"
          // Its output ends while it still reads its input.
          "exec 1>&- 2>&-\ncat > /dev/null\n");
  auto started = start_gateway(program, "m", "ad", 1, 2, {});
  ASSERT_TRUE(started) << started.error();
  auto events = all_events(started->second);
  // The error stream's reader runs on its own: its line may come after Ended.
  if (std::ranges::none_of(events, [](const GatewayEvent& e) { return e.text == "satir"; }))
    if (auto late = started->second.receive(10s)) events.push_back(*late);
  std::vector<GatewayEvent> out_lines, err_lines;
  for (const auto& e : events) (e.text == "satir" ? err_lines : out_lines).push_back(e);
  EXPECT_EQ(out_lines, (std::vector<GatewayEvent>{{Kind::Ready, ""},
                                                  {Kind::Connection, ""},
                                                  {Kind::Connection, "tls"},
                                                  {Kind::Error, "yerel_ag_izni"},
                                                  {Kind::Note, long_m},
                                                  {Kind::Note, ""},
                                                  {Kind::Note, "düz metin"},
                                                  {Kind::Note, "{\"m\":\"olaysız\"}"},
                                                  {Kind::Note, "{\"olay\":\"hata\",\"m\":5}"},
                                                  {Kind::Ended, ""}}));
  EXPECT_EQ(err_lines, (std::vector<GatewayEvent>{{Kind::Note, "satir"}}));
  EXPECT_FALSE(started->second.receive(100ms));  // Ended comes once
}

TEST(GatewayControl, AProgramThatIgnoresCikIsKilled) {
  corvak::testing::TempDir dir;
  auto program = stand_in(dir.path(), "kapi", "trap '' TERM HUP\nexec sleep 600\n");
  pid_t pid = 0;
  {
    auto started = start_gateway(program, "m", "ad", 1, 2, {});
    ASSERT_TRUE(started) << started.error();
    pid = started->first->pid();
    stop_gateway(*started->first);
    // Reaped: the pid is gone.
    EXPECT_NE(::kill(pid, 0), 0);
  }
}

TEST(GatewayControl, DroppingAnEndedProgramSendsNothing) {
  corvak::testing::TempDir dir;
  const auto seen = dir.path() / "seen";
  // Not the script's last command, so the shell does not hand its output
  // over to `head` (whose redirection would end the output before the input).
  auto program = stand_in(dir.path(), "kapi", "head -n 2 > '" + seen.string() + "'\nexit 0\n");
  {
    auto started = start_gateway(program, "m", "ad", 1, 2, {});
    ASSERT_TRUE(started);
    auto events = all_events(started->second);
    ASSERT_EQ(events.back().kind, Kind::Ended);
    // An exiting process's files are let go after its output is seen to end,
    // and stdout can go before stdin; by the time it is a zombie all are gone.
    EXPECT_TRUE(becomes_zombie(started->first->pid()));
    // Its input is gone: writing now fails with the pipe's error.
    EXPECT_FALSE(write_gateway_line(*started->first, {{"komut", "x"}}));
  }
  EXPECT_EQ(
      std::count(std::istreambuf_iterator<char>(*std::make_unique<std::ifstream>(seen)), {}, '\n'),
      2);
}

TEST(GatewayControl, MissingProgramIsAnError) {
  EXPECT_FALSE(start_gateway("/nonexistent/corvak-eslik-kapi", "m", "ad", 1, 2, {}));
}

class ListRegistry final : public PhoneRegistry {
 public:
  std::vector<PairedPhone> phones;
  std::expected<void, std::string> save_phone(const PairedPhone&) override { return {}; }
  std::optional<PairedPhone> find_phone(const std::string&) override { return std::nullopt; }
  std::expected<void, std::string> forget_phone(const std::string&) override { return {}; }
  std::vector<PairedPhone> list_phones() override { return phones; }
};

TEST(GatewayControl, TlsKeysFollowThePhonesKeys) {
  ListRegistry registry;
  Key32 a{}, b{};
  a.fill(1);
  b.fill(2);
  registry.phones = {{"p1", "A", a}, {"p2", "B", a}, {"p3", "C", b}};
  auto keys = derive_tls_psk(registry);
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[0].id, "p1");
  EXPECT_EQ(keys[0].psk, keys[1].psk);
  EXPECT_NE(keys[0].psk, keys[2].psk);
  EXPECT_EQ(keys[0].psk, hmac_parts(a, {as_bytes("corvak-eslik-tls-psk-v1")}));
}

}  // namespace
}  // namespace corvak::eslik
