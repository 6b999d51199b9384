#include "yerel_oynatici/mpv_kitaplik.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

namespace corvak::yerel_oynatici {
namespace {

constexpr const char* kMpv = "libmpv.so.2";

bool in_process(const char* soname) {
  void* handle = ::dlopen(soname, RTLD_NOLOAD | RTLD_LAZY);
  if (handle) ::dlclose(handle);
  return handle != nullptr;
}

// Taken before main, when only the libraries the program links are loaded.
const bool kMpvAtStart = in_process(kMpv);

TEST(MpvKitaplik, LibmpvIsOpenedAtTheFirstPlayerNotAtStart) {
  EXPECT_FALSE(kMpvAtStart) << "a program linking the core loads libmpv at every start";
  auto mpv = mpv_kitapligi();
  ASSERT_TRUE(mpv) << mpv.error();
  EXPECT_TRUE(in_process(kMpv));
  auto again = mpv_kitapligi();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *mpv) << "opened once for the process";
  // The bound calls are libmpv's own: a handle comes up, answers and goes.
  mpv_handle* handle = (*mpv)->create();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ((*mpv)->set_option_string(handle, "vo", "null"), 0);
  EXPECT_EQ((*mpv)->set_option_string(handle, "idle", "yes"), 0);
  ASSERT_EQ((*mpv)->initialize(handle), 0);
  int idle = 0;
  EXPECT_EQ((*mpv)->get_property(handle, "idle-active", MPV_FORMAT_FLAG, &idle), 0);
  EXPECT_EQ(idle, 1);
  EXPECT_STREQ((*mpv)->error_string(MPV_ERROR_NOMEM), "memory allocation failed");
  (*mpv)->terminate_destroy(handle);
}

}  // namespace
}  // namespace corvak::yerel_oynatici
