#pragma once
// A driver with SQL fixtures switched on, for the recall and closing commands.
#include <gtest/gtest.h>

#include <string>

#include <sqlite3.h>

#include "db/sqlite.h"
#include "support/driver_ordered.h"
#include "support/driver_session.h"
#include "support/temp_dir.h"

namespace corvak::testing {

class RecallDriver : public ::testing::Test {
 protected:
  explicit RecallDriver(std::string_view extra_env = {})
      : session(home.path(), "CORVAK_DRIVER_SQL=1 " + std::string(extra_env)) {}

  // The answer in the order the driver wrote its members.
  nlohmann::ordered_json ok(const std::string& cmd,
                            const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json answer = session.call(++id, cmd, args);
    EXPECT_TRUE(answer.contains("ok")) << cmd << ": " << answer.dump();
    return ordered_session_answer(home.path(), id);
  }
  std::string err(const std::string& cmd, const nlohmann::json& args = nlohmann::json::object()) {
    const nlohmann::json answer = session.call(++id, cmd, args);
    EXPECT_TRUE(answer.contains("err")) << cmd << ": " << answer.dump();
    return answer.value("err", nlohmann::json()).dump();
  }
  void sql(const std::string& text) {
    session.send({{"id", ++id}, {"sql", text}});
    const nlohmann::json answer = session.answer(id);
    ASSERT_TRUE(answer.contains("ok")) << text << ": " << answer.dump();
  }
  // What the driver's catalogue file holds now, one array per row (texts,
  // numbers and nulls), read through a connection of the test's own.
  nlohmann::json rows(const std::string& text) {
    auto db = db::Connection::open(home.path() / "data" / "com.nalvoworks.corvak" / "corvak.db",
                                   db::OpenMode::ReadOnly);
    EXPECT_TRUE(db) << text;
    if (!db) return nullptr;
    auto stmt = db->prepare(text);
    EXPECT_TRUE(stmt) << text;
    if (!stmt) return nullptr;
    nlohmann::json out = nlohmann::json::array();
    while (auto more = stmt->step()) {
      if (!*more) break;
      nlohmann::json row = nlohmann::json::array();
      for (int c = 0; c < stmt->column_count(); ++c) {
        if (stmt->column_type(c) == SQLITE_NULL)
          row.push_back(nullptr);
        else if (stmt->column_type(c) == SQLITE_INTEGER)
          row.push_back(stmt->column_int64(c));
        else
          row.push_back(stmt->column_text(c));
      }
      out.push_back(std::move(row));
    }
    return out;
  }
  // A live file row; content and batch may be left out.
  void file(std::int64_t id_, const std::string& path, const std::string& content = "",
            std::int64_t batch = 0) {
    sql("INSERT INTO files (id, path, file_name, size, created_at, content_id, parti_id) VALUES (" +
        std::to_string(id_) + ", '" + path + "', '" +
        std::filesystem::path(path).filename().string() + "', 1, 1, " +
        (content.empty() ? "NULL" : "'" + content + "'") + ", " +
        (batch == 0 ? "NULL" : std::to_string(batch)) + ")");
  }

  TempDir home;
  DriverSession session;
  int id = 0;
};

}  // namespace corvak::testing
