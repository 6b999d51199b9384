#pragma once
// A migrated catalogue in an application state, with the link commands
// called through the dispatcher as the page calls them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/sqlite.h"
#include "komut/katalog/katalog_fixture.h"
#include "lib/lib_test_support.h"
#include "support/catalogue_state.h"

namespace corvak::link::testing {

class LinkTest : public corvak::testing::CatalogueStateTest {
 protected:
  // The answer as JSON, or {"err": text}.
  nlohmann::json call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = lib::testing::call_command(app_, name, std::move(args));
    if (!answer) return {{"err", answer.error()}};
    return nlohmann::json::parse(answer->dump());
  }

  // The answer exactly as the page receives it, members in their order.
  std::string exact(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto answer = lib::testing::call_command(app_, name, std::move(args));
    return answer ? answer->dump() : "err: " + answer.error();
  }

  void sql(const std::string& text) { must(db().exec(text)); }

  // Each row's columns joined by " ", NULL as "-".
  std::vector<std::string> rows(const std::string& query) {
    return katalog::testing::row_texts(db(), query);
  }

  std::int64_t add_clip(const std::string& path, std::optional<std::int64_t> duration_ms) {
    const std::int64_t id = add_file(path, 100);
    must(db().execute("UPDATE files SET duration_ms = ?2 WHERE id = ?1", id, duration_ms));
    return id;
  }
};

}  // namespace corvak::link::testing
