// The test builds' guard: a call that can wait on a volume, made on the main
// thread or while the catalogue lock is held, fails the test and names the
// caller (its function, file and line), whichever form of the call it used.
// The same calls elsewhere, or after the lock is let go, pass.
#include "runtime/volume_call_guard.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/main_thread.h"
#include "db/sqlite.h"
#include "platform/bounded_look.h"
#include "platform/volume_answers.h"
#include "platform/volume_call.h"
#include "runtime/guarded.h"

namespace corvak {
namespace {

namespace fs = std::filesystem;

// Each form of the call, each made from this file.
struct Form {
  const char* name;
  std::function<void()> call;
};
std::vector<Form> forms() {
  const fs::path here = fs::temp_directory_path();
  return {
      {"call_on_volume", [here] { (void)call_on_volume(here, [] { return 1; }); }},
      {"ask_volume", [here] { (void)ask_volume(here, [] {}); }},
      {"stat_answering", [here] { (void)stat_answering(here); }},
      {"volume_answers_promptly", [here] { (void)volume_answers_promptly(here); }},
      {"look_once", [here] { (void)look_once(here / "look", [] { return 1; }); }},
  };
}

// What the guard reported, in place of the test main's report.
struct Reports {
  std::vector<std::string> lines;
  VolumeCallViolation before;
  Reports() {
    before = report_volume_call_violations(
        [this](std::string_view why, const std::source_location& caller) {
          lines.push_back(std::string(why) + " / " + caller_name(caller));
        });
  }
  ~Reports() { (void)report_volume_call_violations(before); }
};

db::Connection in_memory() {
  auto opened = db::Connection::open_in_memory();
  EXPECT_TRUE(opened.has_value());
  return std::move(*opened);
}

TEST(VolumeCallGuard, ACallOnTheMainThreadOrUnderTheCatalogueLockNamesItsCaller) {
  Guarded<db::Connection> catalogue(in_memory());
  for (const auto& form : forms()) {
    SCOPED_TRACE(form.name);
    Reports reports;
    // The main thread, marked as the window and the driver mark it.
    std::thread([&] {
      app::mark_main_thread();
      form.call();
    }).join();
    // The catalogue lock, here and on a thread of its own.
    {
      auto held = catalogue.lock();
      ASSERT_TRUE(held.has_value());
      form.call();
    }
    // Controls: the same call from a task thread, and once the lock is let go.
    std::thread([&] { form.call(); }).join();
    form.call();
    ASSERT_EQ(reports.lines.size(), 2u);
    EXPECT_TRUE(reports.lines[0].starts_with("the main thread / ")) << reports.lines[0];
    EXPECT_TRUE(reports.lines[1].starts_with("the catalogue lock / ")) << reports.lines[1];
    for (const auto& line : reports.lines) {
      // The caller is this file's lambda, not the form's own wrapper.
      EXPECT_NE(line.find("volume_call_guard_test.cpp:"), std::string::npos) << line;
      EXPECT_NE(line.find("forms()"), std::string::npos) << line;
    }
  }
}

TEST(VolumeCallGuard, ALockMovedOrTriedStaysCountedOnceAndNestedScopesKeepTheirRole) {
  Guarded<db::Connection> catalogue(in_memory());
  {
    auto held = catalogue.lock();
    ASSERT_TRUE(held.has_value());
    auto moved = std::move(*held);  // the moved-from guard lets go of nothing
    EXPECT_EQ(volume_calls_forbidden_here(), "the catalogue lock");
  }
  EXPECT_EQ(volume_calls_forbidden_here(), "");
  {
    auto tried = catalogue.try_lock();
    ASSERT_TRUE(tried.has_value());
    EXPECT_EQ(volume_calls_forbidden_here(), "the catalogue lock");
    // Held elsewhere: a try that fails marks nothing.
    std::thread([&] {
      EXPECT_FALSE(catalogue.try_lock().has_value());
      EXPECT_EQ(volume_calls_forbidden_here(), "");
    }).join();
  }
  EXPECT_EQ(volume_calls_forbidden_here(), "");
  {
    NoVolumeCalls outer("outer");
    {
      NoVolumeCalls inner("inner");
      EXPECT_EQ(volume_calls_forbidden_here(), "inner");
    }
    EXPECT_EQ(volume_calls_forbidden_here(), "outer");
  }
  EXPECT_EQ(volume_calls_forbidden_here(), "");
}

// The test main's own report: a failure of the test that made the call.
void call_from_the_main_thread() {
  std::thread([] {
    app::mark_main_thread();
    (void)ask_volume(fs::temp_directory_path(), [] {});
  }).join();
}

TEST(VolumeCallGuard, TheTestMainFailsTheTestThatMadeTheCall) {
  EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(call_from_the_main_thread(),
                                         "made on the main thread by ");
}

}  // namespace
}  // namespace corvak
