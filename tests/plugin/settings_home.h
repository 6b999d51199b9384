#pragma once
// A test home with a catalogue that holds only the settings table: what the
// plugin store and the switches read.
#include <gtest/gtest.h>

#include <optional>

#include "db/sqlite.h"
#include "support/temp_home.h"

namespace corvak::plugin {

class SettingsHomeTest : public testing::HomeTest {
 protected:
  void SetUp() override {
    auto opened = db::Connection::open_in_memory();
    ASSERT_TRUE(opened.has_value());
    db_.emplace(std::move(*opened));
    ASSERT_TRUE(db_->exec("CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)"));
  }
  std::optional<db::Connection> db_;
};

}  // namespace corvak::plugin
