// The router hands phone roots to whatever runner the import side installed,
// and refuses them plainly when none is there (it holds the machine awake
// while it works, so a real systemd-inhibit may run).
#include <gtest/gtest.h>

#include "runtime/error_text.h"
#include "support/catalogue_state.h"
#include "transfer/phone_root.h"
#include "transfer/transfer_bodies.h"

namespace corvak::transfer {
namespace {

class PhonePart : public testing::CatalogueStateTest {
 protected:
  void TearDown() override { set_phone_offload_runner({}); }

  std::expected<OffloadResult, std::string> route(const std::vector<AktarimKoku>& roots) {
    return route_offload(app_.get(), *state_, roots, (root() / "hedef").string(), std::nullopt,
                         KaynakOnayi{});
  }
};

TEST_F(PhonePart, PhoneRootsReachTheInstalledRunnerOnly) {
  const std::vector<AktarimKoku> roots = {
      {"iphone:dev-1/DCIM", std::nullopt},
      {"iphone:dev-2", std::vector<std::string>{"iphone:dev-2/F/A.MOV"}}};
  const auto refused = route(roots);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), error_key_message("error.plugin.disabled"));

  std::vector<AktarimKoku> seen;
  std::string seen_target;
  std::optional<std::string> answer_error;
  set_phone_offload_runner(
      [&](const app::App*, app::AppState&, const std::vector<AktarimKoku>& r,
          const std::string& target,
          std::optional<scan::PathChannel::Sender>) -> std::expected<OffloadResult, std::string> {
        seen = r;
        seen_target = target;
        if (answer_error) return std::unexpected(*answer_error);
        OffloadResult out;
        out.kopyalandi = 3;
        out.video = 2;
        out.hedefler = {target + "/dev-1_2025-03-01"};
        return out;
      });
  const auto routed = route(roots);
  ASSERT_TRUE(routed) << routed.error();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "iphone:dev-1/DCIM");
  EXPECT_EQ(seen[1].only, roots[1].only);
  EXPECT_EQ(seen_target, (root() / "hedef").string());
  EXPECT_EQ(routed->kopyalandi, 3u);
  EXPECT_EQ(routed->video, 2u);
  EXPECT_EQ(routed->hedefler, (std::vector<std::string>{seen_target + "/dev-1_2025-03-01"}));

  // A run that could not begin ends the job with the runner's own text.
  answer_error = "hedef reddedildi";
  const auto failed = route(roots);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "hedef reddedildi");
}

}  // namespace
}  // namespace corvak::transfer
