#pragma once
// What a corvak-driver answer line carries: its "ok" value or its "err" text,
// each checked to be there (header-only).
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace corvak::testing {

inline nlohmann::json answer_ok(const nlohmann::json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", nlohmann::json());
}

inline std::string answer_err(const nlohmann::json& answer) {
  EXPECT_TRUE(answer.contains("err")) << answer.dump();
  return answer.value("err", "");
}

}  // namespace corvak::testing
